#include "OnvifDevice.h"

#include "Soap.h"
#include "WebInterface.h"
#include "WsDiscovery.h"

#include <charconv>
#include <functional>
#include <map>

namespace devsim {

namespace {

constexpr char kInterfaceToken[] = "eth0";
constexpr char kSoapContentType[] = "application/soap+xml; charset=utf-8";

struct Fault {
    int status;
    std::string code;
    std::string subcode;
    std::string reason;
};

Fault SenderFault(std::string subcode, std::string reason)
{
    return {400, "SOAP-ENV:Sender", std::move(subcode), std::move(reason)};
}

// What one action does: fills the response body's element, or returns a fault.
using Action = std::function<std::optional<Fault>(pugi::xml_node request, pugi::xml_node response,
                                                  Device& device, SystemTime now, bool& reboot)>;
struct Handler {
    const char* prefix; // of the response element: tds (device service), trt (media)
    Action action;
};

std::optional<int> ReadInt(pugi::xml_node node)
{
    const std::string text = soap::Text(node);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void AddDateTime(pugi::xml_node parent, const char* name, SystemTime time)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{seconds - days};
    pugi::xml_node node = parent.append_child(name);
    pugi::xml_node timeNode = node.append_child("tt:Time");
    soap::AddText(timeNode, "tt:Hour", std::to_string(clock.hours().count()));
    soap::AddText(timeNode, "tt:Minute", std::to_string(clock.minutes().count()));
    soap::AddText(timeNode, "tt:Second", std::to_string(clock.seconds().count()));
    pugi::xml_node dateNode = node.append_child("tt:Date");
    soap::AddText(dateNode, "tt:Year", std::to_string(int(date.year())));
    soap::AddText(dateNode, "tt:Month", std::to_string(unsigned(date.month())));
    soap::AddText(dateNode, "tt:Day", std::to_string(unsigned(date.day())));
}

int PrefixOf(const std::string& mask)
{
    const auto bits = ParseDottedQuad(mask);
    return bits ? PrefixLength(*bits).value_or(24) : 24;
}

std::string MaskOf(int prefix)
{
    return FormatDottedQuad(prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix));
}

SystemTime DeviceClock(const DeviceSettings& settings, SystemTime now)
{
    return now + std::chrono::seconds(settings.clockSkewS);
}

std::optional<Fault> GetSystemDateAndTime(pugi::xml_node, pugi::xml_node response, Device& device,
                                          SystemTime now, bool&)
{
    pugi::xml_node time = response.append_child("tds:SystemDateAndTime");
    soap::AddText(time, "tt:DateTimeType", "Manual");
    soap::AddText(time, "tt:DaylightSavings", "false");
    soap::AddText(time.append_child("tt:TimeZone"), "tt:TZ", "UTC0");
    AddDateTime(time, "tt:UTCDateTime", DeviceClock(device.settings, now));
    AddDateTime(time, "tt:LocalDateTime", DeviceClock(device.settings, now));
    return std::nullopt;
}

std::optional<Fault> SetSystemDateAndTime(pugi::xml_node request, pugi::xml_node, Device& device,
                                          SystemTime now, bool&)
{
    if (soap::Text(soap::Child(request, "DateTimeType")) != "Manual")
        return std::nullopt; // NTP: nothing to set here
    const pugi::xml_node utc = soap::Child(request, "UTCDateTime");
    const auto part = [&](std::string_view group, std::string_view name) {
        return ReadInt(soap::Path(utc, {group, name}));
    };
    const auto year = part("Date", "Year"), month = part("Date", "Month"),
               day = part("Date", "Day"), hour = part("Time", "Hour"),
               minute = part("Time", "Minute"), second = part("Time", "Second");
    if (!year || !month || !day || !hour || !minute || !second)
        return SenderFault("ter:InvalidArgVal", "Manual time without a complete UTCDateTime");
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 ||
        *second > 59)
        return SenderFault("ter:InvalidArgVal", "not a date and time");
    const SystemTime wanted = std::chrono::sys_days{date} + std::chrono::hours(*hour) +
                              std::chrono::minutes(*minute) + std::chrono::seconds(*second);
    device.settings.clockSkewS = std::chrono::round<std::chrono::seconds>(wanted - now).count();
    return std::nullopt;
}

std::optional<Fault> GetDeviceInformation(pugi::xml_node, pugi::xml_node response, Device& device,
                                          SystemTime, bool&)
{
    const DeviceSettings& settings = device.settings;
    soap::AddText(response, "tds:Manufacturer", settings.manufacturer);
    soap::AddText(response, "tds:Model", settings.model);
    soap::AddText(response, "tds:FirmwareVersion", settings.firmware);
    soap::AddText(response, "tds:SerialNumber",
                  settings.serial.empty() ? SerialNumber(settings) : settings.serial);
    soap::AddText(response, "tds:HardwareId", settings.model);
    return std::nullopt;
}

std::optional<Fault> GetNetworkInterfaces(pugi::xml_node, pugi::xml_node response, Device& device,
                                          SystemTime, bool&)
{
    const DeviceSettings& settings = device.settings;
    pugi::xml_node interface = response.append_child("tds:NetworkInterfaces");
    interface.append_attribute("token") = kInterfaceToken;
    soap::AddText(interface, "tt:Enabled", "true");
    pugi::xml_node info = interface.append_child("tt:Info");
    soap::AddText(info, "tt:Name", kInterfaceToken);
    soap::AddText(info, "tt:HwAddress", FormatMac(settings.mac));
    soap::AddText(info, "tt:MTU", "1500");
    pugi::xml_node ipv4 = interface.append_child("tt:IPv4");
    soap::AddText(ipv4, "tt:Enabled", "true");
    pugi::xml_node config = ipv4.append_child("tt:Config");
    const bool dhcp = settings.dhcp == 1;
    pugi::xml_node address = config.append_child(dhcp ? "tt:FromDHCP" : "tt:Manual");
    soap::AddText(address, "tt:Address", settings.ip);
    soap::AddText(address, "tt:PrefixLength", std::to_string(PrefixOf(settings.mask)));
    soap::AddText(config, "tt:DHCP", dhcp ? "true" : "false");
    return std::nullopt;
}

std::optional<Fault> SetNetworkInterfaces(pugi::xml_node request, pugi::xml_node response,
                                          Device& device, SystemTime, bool&)
{
    if (soap::Text(soap::Child(request, "InterfaceToken")) != kInterfaceToken)
        return SenderFault("ter:InvalidNetworkInterface", "no such interface token");
    pugi::xml_node ipv4 = soap::Path(request, {"NetworkInterface", "IPv4"});
    PendingNetwork& pending = device.state.pendingNetwork;
    if (pugi::xml_node manual = soap::Child(ipv4, "Manual")) {
        const std::string address = soap::Text(soap::Child(manual, "Address"));
        const auto prefix = ReadInt(soap::Child(manual, "PrefixLength"));
        if (!ParseDottedQuad(address) || !prefix || *prefix < 1 || *prefix > 32)
            return SenderFault("ter:InvalidIPv4Address", "not an IPv4 address and prefix");
        pending.ip = address;
        pending.mask = MaskOf(*prefix);
    }
    if (const pugi::xml_node dhcp = soap::Child(ipv4, "DHCP"))
        pending.dhcp = soap::Text(dhcp) == "true" ? 1 : 0;
    soap::AddText(response, "tds:RebootNeeded", "true");
    return std::nullopt;
}

std::optional<Fault> GetNetworkDefaultGateway(pugi::xml_node, pugi::xml_node response,
                                              Device& device, SystemTime, bool&)
{
    soap::AddText(response.append_child("tds:NetworkGateway"), "tt:IPv4Address",
                  device.settings.gateway);
    return std::nullopt;
}

std::optional<Fault> SetNetworkDefaultGateway(pugi::xml_node request, pugi::xml_node,
                                              Device& device, SystemTime, bool&)
{
    const std::string gateway = soap::Text(soap::Child(request, "IPv4Address"));
    if (!gateway.empty() && !ParseDottedQuad(gateway))
        return SenderFault("ter:InvalidGatewayAddress", "not an IPv4 address");
    device.settings.gateway = gateway.empty() ? "0.0.0.0" : gateway;
    return std::nullopt;
}

std::optional<Fault> GetDNS(pugi::xml_node, pugi::xml_node response, Device& device, SystemTime,
                            bool&)
{
    pugi::xml_node dns = response.append_child("tds:DNSInformation");
    soap::AddText(dns, "tt:FromDHCP", "false");
    pugi::xml_node manual = dns.append_child("tt:DNSManual");
    soap::AddText(manual, "tt:Type", "IPv4");
    soap::AddText(manual, "tt:IPv4Address", device.settings.dns);
    return std::nullopt;
}

std::optional<Fault> SetDNS(pugi::xml_node request, pugi::xml_node, Device& device, SystemTime,
                            bool&)
{
    const std::string dns = soap::Text(soap::Path(request, {"DNSManual", "IPv4Address"}));
    if (!dns.empty() && !ParseDottedQuad(dns))
        return SenderFault("ter:InvalidIPv4Address", "not an IPv4 address");
    device.settings.dns = dns.empty() ? "0.0.0.0" : dns;
    return std::nullopt;
}

std::optional<Fault> GetNetworkProtocols(pugi::xml_node, pugi::xml_node response, Device& device,
                                         SystemTime, bool&)
{
    for (const auto& [name, port] : {std::pair{"HTTP", device.settings.httpPort},
                                     std::pair{"RTSP", device.settings.rtspPort}}) {
        pugi::xml_node protocol = response.append_child("tds:NetworkProtocols");
        soap::AddText(protocol, "tt:Name", name);
        soap::AddText(protocol, "tt:Enabled", "true");
        soap::AddText(protocol, "tt:Port", std::to_string(port));
    }
    return std::nullopt;
}

std::optional<Fault> SetNetworkProtocols(pugi::xml_node request, pugi::xml_node, Device& device,
                                         SystemTime, bool&)
{
    PendingNetwork changes = device.state.pendingNetwork;
    for (pugi::xml_node protocol = request.first_child(); protocol;
         protocol = protocol.next_sibling()) {
        if (soap::LocalName(protocol.name()) != "NetworkProtocols")
            continue;
        const std::string name = soap::Text(soap::Child(protocol, "Name"));
        const auto port = ReadInt(soap::Child(protocol, "Port"));
        if (name != "HTTP" && name != "RTSP")
            continue; // HTTPS and the like: not served here
        if (!port || *port < 1 || *port > 65535)
            return SenderFault("ter:InvalidArgVal", "not a port number");
        (name == "HTTP" ? changes.httpPort : changes.rtspPort) = *port;
    }
    device.state.pendingNetwork = changes;
    return std::nullopt;
}

std::optional<Fault> SystemReboot(pugi::xml_node, pugi::xml_node response, Device&, SystemTime,
                                  bool& reboot)
{
    soap::AddText(response, "tds:Message", "Rebooting");
    reboot = true;
    return std::nullopt;
}

// The device service is the only one: clients that ask what the device offers learn that and
// its network abilities.
std::optional<Fault> GetCapabilities(pugi::xml_node, pugi::xml_node response, Device& device,
                                     SystemTime, bool&)
{
    pugi::xml_node deviceNode = response.append_child("tds:Capabilities").append_child("tt:Device");
    soap::AddText(deviceNode, "tt:XAddr", DeviceServiceUrl(device.settings));
    pugi::xml_node network = deviceNode.append_child("tt:Network");
    soap::AddText(network, "tt:IPFilter", "false");
    soap::AddText(network, "tt:ZeroConfiguration", "false");
    soap::AddText(network, "tt:IPVersion6", "false");
    soap::AddText(network, "tt:DynDNS", "false");
    pugi::xml_node system = deviceNode.append_child("tt:System");
    for (const char* name : {"tt:DiscoveryResolve", "tt:DiscoveryBye", "tt:RemoteDiscovery",
                             "tt:SystemBackup", "tt:SystemLogging", "tt:FirmwareUpgrade"})
        soap::AddText(system, name, "false");
    pugi::xml_node versions = system.append_child("tt:SupportedVersions");
    soap::AddText(versions, "tt:Major", "2");
    soap::AddText(versions, "tt:Minor", "0");
    pugi::xml_node media = response.child("tds:Capabilities").append_child("tt:Media");
    soap::AddText(media, "tt:XAddr", MediaServiceUrl(device.settings));
    return std::nullopt;
}

// Clients that open a session ask for a media profile before anything else: one profile, with
// no stream behind it.
void AddProfile(pugi::xml_node response, const char* name)
{
    pugi::xml_node profile = response.append_child(name);
    profile.append_attribute("token") = "profile_1";
    profile.append_attribute("fixed") = "true";
    soap::AddText(profile, "tt:Name", "profile_1");
}

std::optional<Fault> GetProfiles(pugi::xml_node, pugi::xml_node response, Device&, SystemTime,
                                 bool&)
{
    AddProfile(response, "trt:Profiles");
    return std::nullopt;
}

std::optional<Fault> GetProfile(pugi::xml_node request, pugi::xml_node response, Device&,
                                SystemTime, bool&)
{
    if (soap::Text(soap::Child(request, "ProfileToken")) != "profile_1")
        return SenderFault("ter:NoProfile", "no such profile");
    AddProfile(response, "trt:Profile");
    return std::nullopt;
}

std::optional<Fault> GetHostname(pugi::xml_node, pugi::xml_node response, Device& device,
                                 SystemTime, bool&)
{
    pugi::xml_node information = response.append_child("tds:HostnameInformation");
    soap::AddText(information, "tt:FromDHCP", "false");
    soap::AddText(information, "tt:Name", "devsim-" + SerialNumber(device.settings).substr(2));
    return std::nullopt;
}

const std::map<std::string, Handler, std::less<>>& Handlers()
{
    static const std::map<std::string, Handler, std::less<>> handlers = {
        {"GetSystemDateAndTime", {"tds", GetSystemDateAndTime}},
        {"SetSystemDateAndTime", {"tds", SetSystemDateAndTime}},
        {"GetDeviceInformation", {"tds", GetDeviceInformation}},
        {"GetNetworkInterfaces", {"tds", GetNetworkInterfaces}},
        {"SetNetworkInterfaces", {"tds", SetNetworkInterfaces}},
        {"GetNetworkDefaultGateway", {"tds", GetNetworkDefaultGateway}},
        {"SetNetworkDefaultGateway", {"tds", SetNetworkDefaultGateway}},
        {"GetDNS", {"tds", GetDNS}},
        {"SetDNS", {"tds", SetDNS}},
        {"GetNetworkProtocols", {"tds", GetNetworkProtocols}},
        {"SetNetworkProtocols", {"tds", SetNetworkProtocols}},
        {"SystemReboot", {"tds", SystemReboot}},
        {"GetCapabilities", {"tds", GetCapabilities}},
        {"GetHostname", {"tds", GetHostname}},
        {"GetProfiles", {"trt", GetProfiles}},
        {"GetProfile", {"trt", GetProfile}},
    };
    return handlers;
}

} // namespace

OnvifAnswer AnswerOnvif(const HttpRequest& request, std::string_view body, Device& device,
                        SystemTime now)
{
    OnvifAnswer answer;
    const auto fail = [&](const Fault& fault, std::string_view extraHeaders = {}) {
        answer.status = fault.status;
        answer.fault = fault.subcode;
        answer.response =
            BuildHttpResponse(fault.status, soap::Fault(fault.code, fault.subcode, fault.reason),
                              extraHeaders, kSoapContentType);
        return answer;
    };

    soap::Envelope envelope;
    soap::ParseEnvelope(body, envelope);
    if (!envelope.Valid())
        return fail(SenderFault("ter:WellFormed", "not a SOAP envelope"));
    const pugi::xml_node action = envelope.body.find_child(
        [](pugi::xml_node node) { return node.type() == pugi::node_element; });
    answer.action = soap::LocalName(action.name());

    const DeviceSettings& settings = device.settings;
    const std::optional<std::string> authorization = HeaderValue(request, "Authorization");
    answer.credentials =
        authorization
            ? CheckHttpAuthorization(*authorization, request.method, request.target, settings)
            : CheckUsernameToken(envelope.header, settings, DeviceClock(settings, now));
    // The clock is open to everyone: a client needs it to write a Created the device accepts.
    if (answer.action != "GetSystemDateAndTime") {
        const Fault refusal = SenderFault("ter:NotAuthorized", "Sender not authorized");
        const bool digest = answer.credentials.scheme == "http-digest";
        if (settings.onvifAuth == OnvifAuth::DigestOnly && !digest) {
            if (answer.credentials.reason.empty())
                answer.credentials.reason = "HTTP Digest only";
            answer.credentials.passed = false;
            return fail({401, refusal.code, refusal.subcode, refusal.reason}, DigestChallenges());
        }
        if (!answer.credentials.passed && (digest || authorization))
            return fail({401, refusal.code, refusal.subcode, refusal.reason}, DigestChallenges());
        if (!answer.credentials.passed)
            return fail(refusal);
    }

    const auto handler = Handlers().find(answer.action);
    if (handler == Handlers().end())
        return fail({500, "SOAP-ENV:Receiver", "ter:ActionNotSupported",
                     "action not supported: " + answer.action});
    pugi::xml_document document;
    pugi::xml_node response = soap::NewEnvelope(document).append_child(
        (handler->second.prefix + (':' + answer.action) + "Response").c_str());
    if (const auto fault = handler->second.action(action, response, device, now, answer.reboot))
        return fail(*fault);
    answer.response = BuildHttpResponse(200, soap::Serialize(document), {}, kSoapContentType);
    return answer;
}

void ApplyPendingNetwork(Device& device)
{
    PendingNetwork& pending = device.state.pendingNetwork;
    DeviceSettings& settings = device.settings;
    settings.ip = pending.ip.value_or(settings.ip);
    settings.mask = pending.mask.value_or(settings.mask);
    settings.dhcp = pending.dhcp.value_or(settings.dhcp);
    settings.httpPort = pending.httpPort.value_or(settings.httpPort);
    settings.rtspPort = pending.rtspPort.value_or(settings.rtspPort);
    pending = {};
}

} // namespace devsim
