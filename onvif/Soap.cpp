#include "Soap.h"

#include "base/Crypto.h"
#include "http/Base64.h"
#include "onvif/XmlNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace onvif {
namespace {

constexpr const char* kSecurityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kUtilityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kPasswordDigestType = "http://docs.oasis-open.org/wss/2004/01/"
                                            "oasis-200401-wss-username-token-profile-1.0"
                                            "#PasswordDigest";
constexpr const char* kBase64EncodingType = "http://docs.oasis-open.org/wss/2004/01/"
                                            "oasis-200401-wss-soap-message-security-1.0"
                                            "#Base64Binary";

constexpr std::size_t kNonceBytes = 16;

std::string Base64(std::span<const std::uint8_t> bytes)
{
    std::string text(Base64EncodedSize(bytes.size()), '\0');
    Base64Encode(bytes.data(), bytes.size(), text.data());
    text.resize(text.size() - 1);
    return text;
}

bool ContainsWithoutCase(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

std::string LocalNameText(pugi::xml_node value)
{
    return DeviceText(LocalName(value.child_value()));
}

SoapFault ReadFault(pugi::xml_node fault)
{
    SoapFault read;
    const pugi::xml_node code = Child(fault, "Code");
    if (code) {
        read.code = LocalNameText(Child(code, "Value"));
        // Subcodes nest; a hostile depth is cut, the first few say all there is.
        int depth = 0;
        for (pugi::xml_node sub = Child(code, "Subcode"); sub && depth < 8;
             sub = Child(sub, "Subcode"), ++depth) {
            if (!read.subcode.empty())
                read.subcode += '/';
            read.subcode += LocalNameText(Child(sub, "Value"));
        }
        read.reason = DeviceText(Child(Child(fault, "Reason"), "Text").child_value());
    } else {
        // SOAP 1.1, which some devices still answer faults in.
        read.code = LocalNameText(Child(fault, "faultcode"));
        read.reason = DeviceText(Child(fault, "faultstring").child_value());
    }
    read.subcode.resize(std::min(read.subcode.size(), kMaxDeviceTextBytes));
    return read;
}

std::string FaultText(const SoapFault& fault)
{
    std::string text = "the device answered with a fault";
    if (!fault.reason.empty())
        text += ": " + fault.reason;
    else if (!fault.subcode.empty())
        text += ": " + fault.subcode;
    else if (!fault.code.empty())
        text += ": " + fault.code;
    return text;
}

} // namespace

std::string UtcText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

std::string PasswordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password)
{
    std::string input(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    input += created;
    input += password;
    return Base64(base::Sha1(base::BytesOf(input)));
}

std::optional<UsernameToken> MakeUsernameToken(const Credentials& credentials,
                                               std::chrono::seconds clockOffset)
{
    std::array<std::uint8_t, kNonceBytes> nonce{};
    if (!base::RandomBytes(nonce))
        return std::nullopt;
    UsernameToken token;
    token.user = credentials.user;
    token.created = UtcText(std::chrono::system_clock::now() + clockOffset);
    token.nonceBase64 = Base64(nonce);
    token.passwordDigest = PasswordDigest(nonce, token.created, credentials.password);
    return token;
}

std::string Envelope(const pugi::xml_document& body, const UsernameToken* token)
{
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node envelope = document.append_child("s:Envelope");
    envelope.append_attribute("xmlns:s") = kSoapEnvelopeNamespace;
    if (token != nullptr) {
        pugi::xml_node security = envelope.append_child("s:Header").append_child("wsse:Security");
        security.append_attribute("s:mustUnderstand") = "1";
        security.append_attribute("xmlns:wsse") = kSecurityNamespace;
        security.append_attribute("xmlns:wsu") = kUtilityNamespace;
        pugi::xml_node usernameToken = security.append_child("wsse:UsernameToken");
        usernameToken.append_child("wsse:Username").text() = token->user.c_str();
        pugi::xml_node password = usernameToken.append_child("wsse:Password");
        password.append_attribute("Type") = kPasswordDigestType;
        password.text() = token->passwordDigest.c_str();
        pugi::xml_node nonce = usernameToken.append_child("wsse:Nonce");
        nonce.append_attribute("EncodingType") = kBase64EncodingType;
        nonce.text() = token->nonceBase64.c_str();
        usernameToken.append_child("wsu:Created").text() = token->created.c_str();
    }
    pugi::xml_node bodyElement = envelope.append_child("s:Body");
    for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling())
        bodyElement.append_copy(child);
    std::ostringstream text;
    document.save(text, "", pugi::format_raw, pugi::encoding_utf8);
    return text.str();
}

bool IsRefusal(const SoapFault& fault)
{
    for (const std::string_view name :
         {"NotAuthorized", "FailedAuthentication", "InvalidSecurity", "InvalidSecurityToken"}) {
        if (fault.code == name)
            return true;
        std::string_view subcodes = fault.subcode;
        while (!subcodes.empty()) {
            const auto slash = subcodes.find('/');
            if (subcodes.substr(0, slash) == name)
                return true;
            subcodes.remove_prefix(slash == std::string_view::npos ? subcodes.size() : slash + 1);
        }
    }
    return ContainsWithoutCase(fault.reason, "not authorized");
}

SoapAnswer ReadSoapAnswer(std::string_view text)
{
    SoapAnswer answer;
    answer.document = std::make_unique<pugi::xml_document>();
    // pugixml expands only XML's five predefined entities and loads nothing from elsewhere, so
    // neither an entity bomb nor an external entity can come in with an answer.
    const pugi::xml_parse_result parsed = answer.document->load_buffer(
        text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        return answer;
    const pugi::xml_node envelope = answer.document->document_element();
    if (LocalName(envelope.name()) != "Envelope")
        return answer;
    const pugi::xml_node body = Child(envelope, "Body");
    pugi::xml_node first;
    for (pugi::xml_node child = body.first_child(); child && !first; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            first = child;
    }
    if (!first)
        return answer;
    if (LocalName(first.name()) == "Fault") {
        answer.kind = SoapAnswer::Kind::Fault;
        answer.fault = ReadFault(first);
    } else {
        answer.kind = SoapAnswer::Kind::Response;
        answer.response = first;
    }
    return answer;
}

std::string DeviceText(std::string_view text)
{
    std::string kept;
    for (const char c : text.substr(0, kMaxDeviceTextBytes + 4)) {
        const auto byte = static_cast<unsigned char>(c);
        kept += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
    if (kept.size() > kMaxDeviceTextBytes) {
        std::size_t end = kMaxDeviceTextBytes;
        // Back to the start of the character that would be cut.
        while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80)
            --end;
        kept.resize(end);
    }
    return kept;
}

SoapSession::SoapSession(HttpTarget target, std::optional<Credentials> credentials,
                         ExchangeBudget budget)
    : m_target(std::move(target)), m_credentials(std::move(credentials)), m_budget(budget)
{}

std::optional<std::string> SoapSession::DigestFor(std::string_view path)
{
    std::array<std::uint8_t, kNonceBytes> cnonce{};
    if (!base::RandomBytes(cnonce))
        return std::nullopt;
    const std::string cnonceText = base::HexLower(cnonce);
    const DigestRequest request{"POST", path, cnonceText, ++m_nonceCount};
    return DigestAuthorization(*m_challenge, {m_credentials->user, m_credentials->password},
                               request);
}

SoapResult SoapSession::Call(std::string_view action, const pugi::xml_document& body,
                             Security security, std::stop_token stop)
{
    SoapResult result;
    HttpPost post;
    post.target = m_target;
    post.contentType = "application/soap+xml; charset=utf-8; action=\"" +
                       std::string(kDeviceServiceNamespace) + "/" + std::string(action) + "\"";
    // A challenge kept from an earlier call may have expired: one fresh challenge is then taken.
    // A refusal after a digest made from a fresh challenge is the credentials' fault.
    bool freshChallenge = false;
    ExchangeResult exchange;
    for (;;) {
        std::optional<UsernameToken> token;
        if (security == Security::UsernameToken && m_credentials) {
            token = MakeUsernameToken(*m_credentials, m_clockOffset);
            if (!token) {
                result.outcome = SoapOutcome::Failed;
                result.error = "no random bytes for the login";
                return result;
            }
        }
        post.body = Envelope(body, token ? &*token : nullptr);
        post.authorization.clear();
        if (m_challenge && m_credentials) {
            const std::optional<std::string> authorization = DigestFor(m_target.path);
            if (!authorization) {
                result.outcome = SoapOutcome::Failed;
                result.error = "no random bytes for the login";
                return result;
            }
            post.authorization = *authorization;
        }
        exchange = Exchange(post, m_budget, stop);
        if (exchange.status != ExchangeStatus::Answered || exchange.head.status != 401)
            break;

        const std::vector<std::string_view> offers = exchange.head.Fields("WWW-Authenticate");
        std::optional<DigestChallenge> challenge = ChooseDigestChallenge(offers);
        const bool sentDigest = !post.authorization.empty();
        if (!m_credentials || !challenge || (sentDigest && freshChallenge)) {
            result.outcome = SoapOutcome::Refused;
            if (!m_credentials)
                result.error = "the device asks for a user name and password";
            else if (!challenge && !offers.empty())
                result.error = "the device asks for a plain password, which is never sent";
            else
                result.error = "the device refused the user name and password";
            return result;
        }
        m_challenge = std::move(challenge);
        m_nonceCount = 0;
        freshChallenge = true;
    }

    switch (exchange.status) {
    case ExchangeStatus::Answered:
        break;
    case ExchangeStatus::Stopped:
        result.outcome = SoapOutcome::Stopped;
        result.error = ExchangeStatusText(exchange.status);
        return result;
    case ExchangeStatus::BadAnswer:
        result.outcome = SoapOutcome::BadAnswer;
        result.error = ExchangeStatusText(exchange.status);
        return result;
    case ExchangeStatus::NoConnection:
    case ExchangeStatus::NoAnswer:
        result.outcome = SoapOutcome::NoAnswer;
        result.error = ExchangeStatusText(exchange.status);
        return result;
    }

    SoapAnswer answer = ReadSoapAnswer(exchange.body);
    if (answer.kind == SoapAnswer::Kind::Fault) {
        result.outcome = IsRefusal(answer.fault) ? SoapOutcome::Refused : SoapOutcome::Fault;
        result.error = result.outcome == SoapOutcome::Refused
                           ? "the device refused the user name and password"
                           : FaultText(answer.fault);
        return result;
    }
    if (exchange.head.status == 403) {
        result.outcome = SoapOutcome::Refused;
        result.error = "the device refused the user name and password";
        return result;
    }
    const std::string expected = std::string(action) + "Response";
    if (answer.kind != SoapAnswer::Kind::Response || exchange.head.status / 100 != 2 ||
        LocalName(answer.response.name()) != expected) {
        result.outcome = SoapOutcome::BadAnswer;
        result.error = "the device did not answer " + std::string(action) + " (HTTP " +
                       std::to_string(exchange.head.status) + ")";
        return result;
    }
    result.outcome = SoapOutcome::Ok;
    result.response = answer.response;
    result.document = std::move(answer.document);
    return result;
}

} // namespace onvif
