// SOAP 1.2 as the ONVIF services speak it: the envelope with its WS-Security UsernameToken, the
// answer read by local names (its body's first element or its Fault), and a session that posts
// calls to one device service, answering an HTTP Digest challenge when the device sends one.
// A password never goes out as such: only WS-Security's and HTTP Digest's hashes of it.
#pragma once

#include "http/DigestAuth.h"
#include "http/HttpExchange.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace onvif {

inline constexpr const char* kSoapEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";
// The device service's operations, and so the actions of its calls, are in this namespace.
inline constexpr const char* kDeviceServiceNamespace = "http://www.onvif.org/ver10/device/wsdl";

struct Credentials {
    std::string user;
    std::string password;
};

// ----- WS-Security UsernameToken -----

// "YYYY-MM-DDTHH:MM:SSZ", the form a token's Created takes.
std::string UtcText(std::chrono::system_clock::time_point time);

// Base64(SHA-1(nonce bytes + created + password)), the UsernameToken profile's PasswordDigest.
std::string PasswordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password);

struct UsernameToken {
    std::string user;
    std::string passwordDigest;
    std::string nonceBase64;
    std::string created;
};

// A token with a fresh 16-byte nonce from the system's random source and a Created that is this
// PC's UTC clock moved by `clockOffset` (the device's clock minus ours), so that a device whose
// clock is hours off still finds the token within its window. Nothing when no random bytes came.
std::optional<UsernameToken> MakeUsernameToken(const Credentials& credentials,
                                               std::chrono::seconds clockOffset);

// ----- Envelopes and answers -----

// The envelope around a copy of `body`'s element children, with the token in a Security header
// when one is given; UTF-8 with its XML declaration.
std::string Envelope(const pugi::xml_document& body, const UsernameToken* token);

struct SoapFault {
    std::string code;    // local name of Code/Value: "Sender", "Receiver"...
    std::string subcode; // local names of the Subcode values, outermost first, joined by "/"
    std::string reason;  // the first Reason text, as kept by DeviceText
};

// True for the faults that mean the credentials were not taken: ONVIF's NotAuthorized,
// WS-Security's FailedAuthentication and InvalidSecurity(Token), or a reason that says so.
bool IsRefusal(const SoapFault& fault);

struct SoapAnswer {
    enum class Kind { Response, Fault, NotSoap };
    Kind kind = Kind::NotSoap;
    // On the heap, so that the nodes stay where they are when the answer moves.
    std::unique_ptr<pugi::xml_document> document;
    // For Response: the first element in the Body.
    pugi::xml_node response;
    SoapFault fault;
};

// Reads an answer's text: an Envelope with a Body that holds a Fault or a response element,
// whatever the prefixes (SOAP 1.1's faultcode and faultstring are read too).
SoapAnswer ReadSoapAnswer(std::string_view text);

// A text from the device as it may be kept and shown: control characters become blanks, blanks
// at the ends go, and at most kMaxDeviceTextBytes bytes stay (never half a UTF-8 character).
inline constexpr std::size_t kMaxDeviceTextBytes = 256;
std::string DeviceText(std::string_view text);

// ----- Calls -----

enum class SoapOutcome {
    Ok,
    Refused,   // the device did not take the credentials (or asked for ones it was not given)
    Fault,     // the device answered the call with a fault of another kind
    NoAnswer,  // no connection, or no answer within the budget
    BadAnswer, // an answer that is not the SOAP answer the call expects
    Stopped,
    Failed, // nothing was sent: no random bytes for a nonce
};

struct SoapResult {
    SoapOutcome outcome = SoapOutcome::NoAnswer;
    // For Ok: the document and its expected response element.
    std::unique_ptr<pugi::xml_document> document;
    pugi::xml_node response;
    // Why it failed, in words for the user; empty for Ok.
    std::string error;
};

enum class Security { None, UsernameToken };

// One device service: its target (the numeric address the device was found at, its port and the
// path of its XAddr), the credentials when the user gave some, and the device's clock offset.
// A Digest challenge is kept for the next calls, so a device that wants Digest is asked once.
// Not for use by two threads at once.
class SoapSession {
public:
    SoapSession(HttpTarget target, std::optional<Credentials> credentials,
                ExchangeBudget budget = {});

    void SetClockOffset(std::chrono::seconds offset) { m_clockOffset = offset; }
    std::chrono::seconds ClockOffset() const { return m_clockOffset; }
    bool HasCredentials() const { return m_credentials.has_value(); }

    // Posts the call `action` (the operation's name in the device service, such as
    // "GetDeviceInformation") with `body`'s elements, and expects "<action>Response".
    SoapResult Call(std::string_view action, const pugi::xml_document& body, Security security,
                    std::stop_token stop);

private:
    std::optional<std::string> DigestFor(std::string_view path);

    HttpTarget m_target;
    std::optional<Credentials> m_credentials;
    ExchangeBudget m_budget;
    std::chrono::seconds m_clockOffset{0};
    std::optional<DigestChallenge> m_challenge;
    std::uint32_t m_nonceCount = 0;
};

} // namespace onvif
