// The ONVIF device service calls Tessarin makes: the device's clock, its information, network
// interfaces, gateway, DNS and protocols, and the changes to them; and ReadDevice, which runs the
// reads in order with the login they need. Each answer is read by local names into plain values;
// every value from the device is checked (a MAC of six bytes, an IPv4 address, a prefix up to
// 32, a port from 1 to 65535) and is left out, never guessed, when it is not right.
#pragma once

#include "base/HexText.h"
#include "onvif/Soap.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace onvif {

// IPv4 addresses as 32-bit values, first octet in the most significant byte (as ParseIpv4Text).
using Ipv4Address = std::uint32_t;

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string serial;
    std::string hardwareId;
};

struct Ipv4Setting {
    std::optional<Ipv4Address> address;
    std::optional<int> prefix;
};

struct NetworkInterface {
    std::string token;
    std::optional<MacAddress> mac;
    bool enabled = false;
    bool ipv4Enabled = false;
    bool dhcp = false;
    // The manual addresses' first, and the address the DHCP server gave.
    Ipv4Setting manual;
    Ipv4Setting fromDhcp;

    // What the interface uses now: the DHCP address when DHCP is on and one was given, else the
    // manual one.
    const Ipv4Setting& Current() const { return dhcp && fromDhcp.address ? fromDhcp : manual; }
};

struct DnsSettings {
    bool fromDhcp = false;
    std::vector<Ipv4Address> manual;
    std::vector<Ipv4Address> dhcpServers;
};

struct ProtocolSetting {
    bool present = false; // the device listed the protocol
    bool enabled = false;
    std::vector<std::uint16_t> ports;
};

struct NetworkProtocols {
    ProtocolSetting http;
    ProtocolSetting https;
    ProtocolSetting rtsp;
};

// ----- Reading answers (the response element of each call) -----

// The device's UTC clock; nothing when the answer holds no valid UTC date and time.
std::optional<std::chrono::sys_seconds> ReadSystemDateAndTime(pugi::xml_node response);
DeviceInformation ReadDeviceInformation(pugi::xml_node response);
std::vector<NetworkInterface> ReadNetworkInterfaces(pugi::xml_node response);
std::vector<Ipv4Address> ReadNetworkDefaultGateway(pugi::xml_node response);
DnsSettings ReadDns(pugi::xml_node response);
NetworkProtocols ReadNetworkProtocols(pugi::xml_node response);
// SetNetworkInterfaces' RebootNeeded; false when absent or unreadable.
bool ReadRebootNeeded(pugi::xml_node response);

// The checked readings of single values, as the readers use them (a MAC as ParseMacText reads
// it).
std::optional<int> ParsePrefix(std::string_view text);
std::optional<std::uint16_t> ParsePort(std::string_view text);
// The prefix length of a contiguous mask (255.255.255.0 gives 24); nothing for another mask.
std::optional<int> PrefixFromMask(Ipv4Address mask);

// ----- Calls -----

// The outcome of one call, with the value read from its answer when the outcome is Ok.
template <typename T> struct CallResult {
    SoapOutcome outcome = SoapOutcome::NoAnswer;
    std::string error;
    T value{};

    bool Ok() const { return outcome == SoapOutcome::Ok; }
};

// The new IPv4 setting of an interface: DHCP, or a manual address with its mask.
struct Ipv4Change {
    bool dhcp = false;
    Ipv4Address address = 0;
    Ipv4Address mask = 0;
};

struct ProtocolChange {
    enum class Name { Http, Rtsp };
    Name name = Name::Http;
    bool enabled = true;
    std::uint16_t port = 0;
};

// The device service of one device. The clock is asked without a login; every other call carries
// a UsernameToken made with the clock offset, and HTTP Digest when the device asks for it.
class DeviceService {
public:
    DeviceService(HttpTarget target, std::optional<Credentials> credentials,
                  ExchangeBudget budget = {});

    // Reads the device's clock and keeps its offset (device minus this PC) for the tokens.
    CallResult<std::chrono::seconds> ReadClock(std::stop_token stop);

    CallResult<DeviceInformation> GetDeviceInformation(std::stop_token stop);
    CallResult<std::vector<NetworkInterface>> GetNetworkInterfaces(std::stop_token stop);
    CallResult<std::vector<Ipv4Address>> GetNetworkDefaultGateway(std::stop_token stop);
    CallResult<DnsSettings> GetDns(std::stop_token stop);
    CallResult<NetworkProtocols> GetNetworkProtocols(std::stop_token stop);

    // The value is RebootNeeded. A mask that is not contiguous is refused before anything is sent
    // (outcome Failed).
    CallResult<bool> SetNetworkInterfaces(const std::string& token, const Ipv4Change& change,
                                          std::stop_token stop);
    CallResult<bool> SetNetworkDefaultGateway(std::span<const Ipv4Address> gateways,
                                              std::stop_token stop);
    // DNS from DHCP, or the given servers.
    CallResult<bool> SetDns(bool fromDhcp, std::span<const Ipv4Address> servers,
                            std::stop_token stop);
    CallResult<bool> SetNetworkProtocols(std::span<const ProtocolChange> protocols,
                                         std::stop_token stop);
    CallResult<bool> SystemReboot(std::stop_token stop);
    // Sets the device's clock to this PC's UTC time (manual, no daylight saving), then reads it
    // back: the value is the offset that remains.
    CallResult<std::chrono::seconds> SetClockFromThisPc(std::stop_token stop);

    std::chrono::seconds ClockOffset() const { return m_session.ClockOffset(); }

private:
    SoapSession m_session;
};

enum class LoginState { NotTried, Accepted, Refused };

// Everything ReadDevice learnt. What a failed call would have given stays empty.
struct DeviceReading {
    LoginState login = LoginState::NotTried;
    std::optional<std::chrono::seconds> clockOffset;
    DeviceInformation information;
    std::vector<NetworkInterface> interfaces;
    std::vector<Ipv4Address> gateways;
    DnsSettings dns;
    NetworkProtocols protocols;
    // Empty when every call was answered; else what went wrong, call by call.
    std::string error;
    // The first failure's outcome (Ok when none).
    SoapOutcome outcome = SoapOutcome::Ok;
};

// The clock without a login, then with the credentials GetDeviceInformation, GetNetworkInterfaces,
// GetNetworkDefaultGateway, GetDNS and GetNetworkProtocols, in that order. A device that does not
// answer, refuses the login or a stop ends the reading there; a call the device answers with a
// fault of another kind is noted and the next one is made.
DeviceReading ReadDevice(const HttpTarget& target, const Credentials& credentials,
                         std::stop_token stop, ExchangeBudget budget = {});

} // namespace onvif
