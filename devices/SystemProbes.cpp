#include "SystemProbes.h"

#include "net/Ping.h"

SystemProbes::SystemProbes() : m_frequency(PingCounterFrequency()) {}

bool SystemProbes::PingIcmp(const std::string& target)
{
    return ::PingIcmp(target) == EchoAnswer::Answered;
}

bool SystemProbes::PingRaw(const std::string& target)
{
    PingResult result;
    return ::PingRaw(result, target, m_frequency);
}
