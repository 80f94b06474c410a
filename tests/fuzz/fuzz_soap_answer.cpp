// Fuzzes the reading of an ONVIF device's answer as it comes off the connection: the head, the
// body by its framing (length, chunked, close), the SOAP envelope and fault, and every reader of
// the device service's answers. The first byte chooses how many bytes each receive hands out;
// the rest is what the device sends. Whatever it sends, every value kept must be within its
// bounds: texts short and on one line, prefixes up to 32, ports from 1, lists cut.
#include "http/HttpMessage.h"
#include "onvif/DeviceService.h"
#include "onvif/Soap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckText(const std::string& text)
{
    Check(text.size() <= onvif::kMaxDeviceTextBytes);
    for (const char c : text)
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

void CheckSetting(const onvif::Ipv4Setting& setting)
{
    Check(!setting.prefix || (*setting.prefix >= 0 && *setting.prefix <= 32));
}

void CheckPorts(const onvif::ProtocolSetting& setting)
{
    Check(setting.ports.size() <= 8);
    for (const std::uint16_t port : setting.ports)
        Check(port != 0);
}

void ReadEverything(pugi::xml_node response)
{
    (void)onvif::ReadSystemDateAndTime(response);
    const onvif::DeviceInformation information = onvif::ReadDeviceInformation(response);
    for (const std::string* text :
         {&information.manufacturer, &information.model, &information.firmware, &information.serial,
          &information.hardwareId})
        CheckText(*text);
    const auto interfaces = onvif::ReadNetworkInterfaces(response);
    Check(interfaces.size() <= 16);
    for (const onvif::NetworkInterface& read : interfaces) {
        CheckText(read.token);
        CheckSetting(read.manual);
        CheckSetting(read.fromDhcp);
    }
    Check(onvif::ReadNetworkDefaultGateway(response).size() <= 8);
    const onvif::DnsSettings dns = onvif::ReadDns(response);
    Check(dns.manual.size() <= 8 && dns.dhcpServers.size() <= 8);
    const onvif::NetworkProtocols protocols = onvif::ReadNetworkProtocols(response);
    CheckPorts(protocols.http);
    CheckPorts(protocols.https);
    CheckPorts(protocols.rtsp);
    (void)onvif::ReadRebootNeeded(response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int perReceive = 1 + data[0] % 128;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    MemorySource source(stream, perReceive);

    ReceiveBuffer header(kMaxHeaderBufferSize);
    if (ReadHeader(source, header, std::chrono::hours(1)) != HeaderEnd::EmptyLine)
        return 0;
    const std::optional<ResponseHead> head = ParseResponseHead(header.View());
    if (!head)
        return 0;
    Check(head->status >= 0 && head->status <= 999);
    const std::optional<BodyFraming> framing = FramingOf(*head);
    if (!framing)
        return 0;
    // A small limit, so that the fuzzer reaches it.
    constexpr std::size_t kMaxBody = 64 * 1024;
    std::string body;
    const BodyRead read = ReadFramedBody(source, *framing, kMaxBody, body);
    Check(body.size() <= kMaxBody + kBodyChunkSize);
    if (read != BodyRead::Complete)
        return 0;
    if (framing->kind == BodyFraming::Kind::Length)
        Check(body.size() == framing->length);

    const onvif::SoapAnswer answer = onvif::ReadSoapAnswer(body);
    switch (answer.kind) {
    case onvif::SoapAnswer::Kind::Response:
        Check(!answer.response.empty());
        ReadEverything(answer.response);
        break;
    case onvif::SoapAnswer::Kind::Fault:
        CheckText(answer.fault.code);
        CheckText(answer.fault.reason);
        Check(answer.fault.subcode.size() <= onvif::kMaxDeviceTextBytes);
        (void)onvif::IsRefusal(answer.fault);
        break;
    case onvif::SoapAnswer::Kind::NotSoap:
        break;
    }
    return 0;
}
