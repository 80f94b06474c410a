#include "DeviceService.h"

#include "base/DottedQuad.h"
#include "onvif/XmlNames.h"

#include <algorithm>
#include <cstdio>

namespace onvif {
namespace {

constexpr const char* kSchemaNamespace = "http://www.onvif.org/ver10/schema";

// More than a device could have; a longer list from the LAN is cut here.
constexpr std::size_t kMaxInterfaces = 16;
constexpr std::size_t kMaxAddresses = 8;
constexpr std::size_t kMaxProtocols = 16;

std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string_view ValueOf(pugi::xml_node element)
{
    return Trimmed(element.child_value());
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max)
{
    text = Trimmed(text);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<bool> ParseBool(std::string_view text)
{
    text = Trimmed(text);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

std::optional<Ipv4Address> ParseAddress(pugi::xml_node element)
{
    return ParseIpv4Text(ValueOf(element));
}

Ipv4Setting ReadIpv4Setting(pugi::xml_node setting)
{
    return {ParseAddress(Child(setting, "Address")),
            ParsePrefix(ValueOf(Child(setting, "PrefixLength")))};
}

// Every element child of `parent` with this local name, up to `limit` of them.
std::vector<pugi::xml_node> Children(pugi::xml_node parent, std::string_view localName,
                                     std::size_t limit)
{
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child = parent.first_child(); child && found.size() < limit;
         child = child.next_sibling()) {
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName)
            found.push_back(child);
    }
    return found;
}

std::vector<Ipv4Address> AddressesIn(pugi::xml_node parent, std::string_view localName)
{
    std::vector<Ipv4Address> addresses;
    for (const pugi::xml_node element : Children(parent, localName, kMaxAddresses)) {
        if (const auto address = ParseAddress(element))
            addresses.push_back(*address);
    }
    return addresses;
}

std::string DottedText(Ipv4Address address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// A request body: the call's element in the device namespace, with the schema namespace declared
// for the elements of ONVIF's types.
struct Request {
    explicit Request(const char* action)
    {
        call = document.append_child(("tds:" + std::string(action)).c_str());
        call.append_attribute("xmlns:tds") = kDeviceServiceNamespace;
        call.append_attribute("xmlns:tt") = kSchemaNamespace;
    }
    pugi::xml_document document;
    pugi::xml_node call;
};

pugi::xml_node Add(pugi::xml_node parent, const char* name, std::string_view text = {})
{
    pugi::xml_node element = parent.append_child(name);
    if (!text.empty())
        element.text() = std::string(text).c_str();
    return element;
}

template <typename T> CallResult<T> Failure(const SoapResult& result)
{
    return {result.outcome, result.error, T{}};
}

template <typename T, typename Reader>
CallResult<T> Read(SoapSession& session, const char* action, Security security,
                   const std::stop_token& stop, Reader reader)
{
    const Request request(action);
    const SoapResult result = session.Call(action, request.document, security, stop);
    if (result.outcome != SoapOutcome::Ok)
        return Failure<T>(result);
    return {SoapOutcome::Ok, {}, reader(result.response)};
}

} // namespace

std::optional<int> ParsePrefix(std::string_view text)
{
    const auto value = ParseUnsigned(text, 32);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    const auto value = ParseUnsigned(text, 65535);
    if (!value || *value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<int> PrefixFromMask(Ipv4Address mask)
{
    const Ipv4Address hostBits = ~mask;
    // Contiguous: the host part is a run of ones at the low end.
    if ((hostBits & (hostBits + 1)) != 0)
        return std::nullopt;
    int prefix = 0;
    for (Ipv4Address bits = mask; bits != 0; bits <<= 1)
        ++prefix;
    return prefix;
}

std::optional<std::chrono::sys_seconds> ReadSystemDateAndTime(pugi::xml_node response)
{
    using namespace std::chrono;
    const pugi::xml_node utc = Child(Child(response, "SystemDateAndTime"), "UTCDateTime");
    const pugi::xml_node date = Child(utc, "Date");
    const pugi::xml_node time = Child(utc, "Time");
    const auto number = [](pugi::xml_node parent, const char* name, std::uint32_t max) {
        return ParseUnsigned(ValueOf(Child(parent, name)), max);
    };
    const auto y = number(date, "Year", 9999);
    const auto mo = number(date, "Month", 12);
    const auto d = number(date, "Day", 31);
    const auto h = number(time, "Hour", 23);
    const auto mi = number(time, "Minute", 59);
    // A leap second is taken as the second before it.
    const auto s = number(time, "Second", 60);
    if (!y || !mo || !d || !h || !mi || !s || *y < 1970)
        return std::nullopt;
    const year_month_day day{year(static_cast<int>(*y)), month(*mo), std::chrono::day(*d)};
    if (!day.ok())
        return std::nullopt;
    return sys_days(day) + hours(*h) + minutes(*mi) + seconds(std::min<std::uint32_t>(*s, 59));
}

DeviceInformation ReadDeviceInformation(pugi::xml_node response)
{
    const auto text = [&](const char* name) { return DeviceText(ValueOf(Child(response, name))); };
    return {text("Manufacturer"), text("Model"), text("FirmwareVersion"), text("SerialNumber"),
            text("HardwareId")};
}

std::vector<NetworkInterface> ReadNetworkInterfaces(pugi::xml_node response)
{
    std::vector<NetworkInterface> interfaces;
    for (const pugi::xml_node element : Children(response, "NetworkInterfaces", kMaxInterfaces)) {
        NetworkInterface read;
        read.token = DeviceText(Trimmed(element.attribute("token").value()));
        read.enabled = ParseBool(ValueOf(Child(element, "Enabled"))).value_or(false);
        read.mac = ParseMacText(ValueOf(Child(Child(element, "Info"), "HwAddress")));
        const pugi::xml_node ipv4 = Child(element, "IPv4");
        read.ipv4Enabled = ParseBool(ValueOf(Child(ipv4, "Enabled"))).value_or(false);
        const pugi::xml_node config = Child(ipv4, "Config");
        read.dhcp = ParseBool(ValueOf(Child(config, "DHCP"))).value_or(false);
        read.manual = ReadIpv4Setting(Child(config, "Manual"));
        read.fromDhcp = ReadIpv4Setting(Child(config, "FromDHCP"));
        interfaces.push_back(std::move(read));
    }
    return interfaces;
}

std::vector<Ipv4Address> ReadNetworkDefaultGateway(pugi::xml_node response)
{
    return AddressesIn(Child(response, "NetworkGateway"), "IPv4Address");
}

DnsSettings ReadDns(pugi::xml_node response)
{
    const pugi::xml_node information = Child(response, "DNSInformation");
    DnsSettings dns;
    dns.fromDhcp = ParseBool(ValueOf(Child(information, "FromDHCP"))).value_or(false);
    const auto servers = [&](const char* name) {
        std::vector<Ipv4Address> addresses;
        for (const pugi::xml_node server : Children(information, name, kMaxAddresses)) {
            if (const auto address = ParseAddress(Child(server, "IPv4Address")))
                addresses.push_back(*address);
        }
        return addresses;
    };
    dns.manual = servers("DNSManual");
    dns.dhcpServers = servers("DNSFromDHCP");
    return dns;
}

NetworkProtocols ReadNetworkProtocols(pugi::xml_node response)
{
    NetworkProtocols protocols;
    for (const pugi::xml_node element : Children(response, "NetworkProtocols", kMaxProtocols)) {
        const std::string_view name = ValueOf(Child(element, "Name"));
        ProtocolSetting* setting = name == "HTTP"    ? &protocols.http
                                   : name == "HTTPS" ? &protocols.https
                                   : name == "RTSP"  ? &protocols.rtsp
                                                     : nullptr;
        // The first entry of a name counts; a device that lists one twice is not taken twice.
        if (setting == nullptr || setting->present)
            continue;
        setting->present = true;
        setting->enabled = ParseBool(ValueOf(Child(element, "Enabled"))).value_or(false);
        for (const pugi::xml_node port : Children(element, "Port", kMaxAddresses)) {
            if (const auto value = ParsePort(ValueOf(port)))
                setting->ports.push_back(*value);
        }
    }
    return protocols;
}

bool ReadRebootNeeded(pugi::xml_node response)
{
    return ParseBool(ValueOf(Child(response, "RebootNeeded"))).value_or(false);
}

DeviceService::DeviceService(HttpTarget target, std::optional<Credentials> credentials,
                             ExchangeBudget budget)
    : m_session(std::move(target), std::move(credentials), budget)
{}

CallResult<std::chrono::seconds> DeviceService::ReadClock(std::stop_token stop)
{
    using std::chrono::system_clock;
    const Request request("GetSystemDateAndTime");
    const system_clock::time_point asked = system_clock::now();
    const SoapResult result =
        m_session.Call("GetSystemDateAndTime", request.document, Security::None, stop);
    const system_clock::time_point answered = system_clock::now();
    if (result.outcome != SoapOutcome::Ok)
        return Failure<std::chrono::seconds>(result);
    const auto deviceTime = ReadSystemDateAndTime(result.response);
    if (!deviceTime)
        return {SoapOutcome::BadAnswer, "the device's clock could not be read", {}};
    // The device read its clock somewhere between the question and the answer, and tells only
    // the whole second it was in: the middle of that second against the middle of the exchange,
    // rounded, so that a clock in step reads 0 rather than -1 half of the time.
    const system_clock::time_point pcTime = asked + (answered - asked) / 2;
    const std::chrono::seconds offset = std::chrono::round<std::chrono::seconds>(
        *deviceTime + std::chrono::milliseconds(500) - pcTime);
    m_session.SetClockOffset(offset);
    return {SoapOutcome::Ok, {}, offset};
}

CallResult<DeviceInformation> DeviceService::GetDeviceInformation(std::stop_token stop)
{
    return Read<DeviceInformation>(m_session, "GetDeviceInformation", Security::UsernameToken, stop,
                                   ReadDeviceInformation);
}

CallResult<std::vector<NetworkInterface>> DeviceService::GetNetworkInterfaces(std::stop_token stop)
{
    return Read<std::vector<NetworkInterface>>(
        m_session, "GetNetworkInterfaces", Security::UsernameToken, stop, ReadNetworkInterfaces);
}

CallResult<std::vector<Ipv4Address>> DeviceService::GetNetworkDefaultGateway(std::stop_token stop)
{
    return Read<std::vector<Ipv4Address>>(m_session, "GetNetworkDefaultGateway",
                                          Security::UsernameToken, stop, ReadNetworkDefaultGateway);
}

CallResult<DnsSettings> DeviceService::GetDns(std::stop_token stop)
{
    return Read<DnsSettings>(m_session, "GetDNS", Security::UsernameToken, stop, ReadDns);
}

CallResult<NetworkProtocols> DeviceService::GetNetworkProtocols(std::stop_token stop)
{
    return Read<NetworkProtocols>(m_session, "GetNetworkProtocols", Security::UsernameToken, stop,
                                  ReadNetworkProtocols);
}

namespace {

CallResult<bool> Change(SoapSession& session, const char* action, const Request& request,
                        const std::stop_token& stop)
{
    const SoapResult result = session.Call(action, request.document, Security::UsernameToken, stop);
    if (result.outcome != SoapOutcome::Ok)
        return Failure<bool>(result);
    return {SoapOutcome::Ok, {}, true};
}

} // namespace

CallResult<bool> DeviceService::SetNetworkInterfaces(const std::string& token,
                                                     const Ipv4Change& change, std::stop_token stop)
{
    const std::optional<int> prefix = PrefixFromMask(change.mask);
    if (!change.dhcp && !prefix)
        return {SoapOutcome::Failed, "the subnet mask is not one a network can have", false};
    Request request("SetNetworkInterfaces");
    Add(request.call, "tds:InterfaceToken", token);
    const pugi::xml_node settings = Add(request.call, "tds:NetworkInterface");
    Add(settings, "tt:Enabled", "true");
    const pugi::xml_node ipv4 = Add(settings, "tt:IPv4");
    Add(ipv4, "tt:Enabled", "true");
    if (!change.dhcp) {
        const pugi::xml_node manual = Add(ipv4, "tt:Manual");
        Add(manual, "tt:Address", DottedText(change.address));
        Add(manual, "tt:PrefixLength", std::to_string(*prefix));
    }
    Add(ipv4, "tt:DHCP", change.dhcp ? "true" : "false");
    const SoapResult result =
        m_session.Call("SetNetworkInterfaces", request.document, Security::UsernameToken, stop);
    if (result.outcome != SoapOutcome::Ok)
        return Failure<bool>(result);
    return {SoapOutcome::Ok, {}, ReadRebootNeeded(result.response)};
}

CallResult<bool> DeviceService::SetNetworkDefaultGateway(std::span<const Ipv4Address> gateways,
                                                         std::stop_token stop)
{
    Request request("SetNetworkDefaultGateway");
    for (const Ipv4Address gateway : gateways)
        Add(request.call, "tds:IPv4Address", DottedText(gateway));
    return Change(m_session, "SetNetworkDefaultGateway", request, stop);
}

CallResult<bool> DeviceService::SetDns(bool fromDhcp, std::span<const Ipv4Address> servers,
                                       std::stop_token stop)
{
    Request request("SetDNS");
    Add(request.call, "tds:FromDHCP", fromDhcp ? "true" : "false");
    if (!fromDhcp) {
        for (const Ipv4Address server : servers) {
            const pugi::xml_node manual = Add(request.call, "tds:DNSManual");
            Add(manual, "tt:Type", "IPv4");
            Add(manual, "tt:IPv4Address", DottedText(server));
        }
    }
    return Change(m_session, "SetDNS", request, stop);
}

CallResult<bool> DeviceService::SetNetworkProtocols(std::span<const ProtocolChange> protocols,
                                                    std::stop_token stop)
{
    Request request("SetNetworkProtocols");
    for (const ProtocolChange& protocol : protocols) {
        const pugi::xml_node entry = Add(request.call, "tds:NetworkProtocols");
        Add(entry, "tt:Name", protocol.name == ProtocolChange::Name::Http ? "HTTP" : "RTSP");
        Add(entry, "tt:Enabled", protocol.enabled ? "true" : "false");
        Add(entry, "tt:Port", std::to_string(protocol.port));
    }
    return Change(m_session, "SetNetworkProtocols", request, stop);
}

CallResult<bool> DeviceService::SystemReboot(std::stop_token stop)
{
    return Change(m_session, "SystemReboot", Request("SystemReboot"), stop);
}

CallResult<std::chrono::seconds> DeviceService::SetClockFromThisPc(std::stop_token stop)
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss time{now - today};
    Request request("SetSystemDateAndTime");
    Add(request.call, "tds:DateTimeType", "Manual");
    Add(request.call, "tds:DaylightSavings", "false");
    const pugi::xml_node utc = Add(request.call, "tds:UTCDateTime");
    const pugi::xml_node dateElement = Add(utc, "tt:Date");
    Add(dateElement, "tt:Year", std::to_string(int(date.year())));
    Add(dateElement, "tt:Month", std::to_string(unsigned(date.month())));
    Add(dateElement, "tt:Day", std::to_string(unsigned(date.day())));
    const pugi::xml_node timeElement = Add(utc, "tt:Time");
    Add(timeElement, "tt:Hour", std::to_string(time.hours().count()));
    Add(timeElement, "tt:Minute", std::to_string(time.minutes().count()));
    Add(timeElement, "tt:Second", std::to_string(time.seconds().count()));
    const CallResult<bool> set = Change(m_session, "SetSystemDateAndTime", request, stop);
    if (!set.Ok())
        return {set.outcome, set.error, {}};
    return ReadClock(stop);
}

DeviceReading ReadDevice(const HttpTarget& target, const Credentials& credentials,
                         std::stop_token stop, ExchangeBudget budget)
{
    DeviceService service(target, credentials, budget);
    DeviceReading reading;
    // True when the reading goes on after this call's outcome.
    const auto note = [&](const char* call, SoapOutcome outcome, const std::string& error) {
        if (outcome == SoapOutcome::Ok)
            return true;
        if (reading.outcome == SoapOutcome::Ok)
            reading.outcome = outcome;
        if (!reading.error.empty())
            reading.error += "; ";
        reading.error += std::string(call) + ": " + error;
        if (outcome == SoapOutcome::Refused)
            reading.login = LoginState::Refused;
        return outcome == SoapOutcome::Fault || outcome == SoapOutcome::BadAnswer;
    };

    const auto clock = service.ReadClock(stop);
    if (clock.Ok())
        reading.clockOffset = clock.value;
    if (!note("GetSystemDateAndTime", clock.outcome, clock.error))
        return reading;

    // Each read with the login; the first one answered shows that the login was accepted.
    const auto step = [&](const char* call, auto result, auto& into) {
        if (result.Ok()) {
            into = std::move(result.value);
            reading.login = LoginState::Accepted;
        }
        return note(call, result.outcome, result.error);
    };
    step("GetDeviceInformation", service.GetDeviceInformation(stop), reading.information) &&
        step("GetNetworkInterfaces", service.GetNetworkInterfaces(stop), reading.interfaces) &&
        step("GetNetworkDefaultGateway", service.GetNetworkDefaultGateway(stop),
             reading.gateways) &&
        step("GetDNS", service.GetDns(stop), reading.dns) &&
        step("GetNetworkProtocols", service.GetNetworkProtocols(stop), reading.protocols);
    return reading;
}

} // namespace onvif
