#include "OnvifAuth.h"

#include "Base64.h"
#include "Digests.h"
#include "Soap.h"

#include <charconv>
#include <cstdio>
#include <map>

namespace devsim {

namespace {

constexpr char kRealm[] = "devsim";

bool ReadNumber(std::string_view& text, std::size_t digits, int& value)
{
    if (text.size() < digits)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (error != std::errc{} || end != text.data() + digits)
        return false;
    text.remove_prefix(digits);
    return true;
}

bool Skip(std::string_view& text, char expected)
{
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

// key=value and key="value" pairs separated by commas; keys in lower case.
std::map<std::string, std::string> DigestParameters(std::string_view text)
{
    std::map<std::string, std::string> parameters;
    while (!text.empty()) {
        while (!text.empty() && (text.front() == ' ' || text.front() == ','))
            text.remove_prefix(1);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            break;
        std::string key(text.substr(0, equals));
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text.remove_prefix(equals + 1);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        std::string value;
        if (!text.empty() && text.front() == '"') {
            text.remove_prefix(1);
            while (!text.empty() && text.front() != '"') {
                if (text.front() == '\\' && text.size() > 1)
                    text.remove_prefix(1);
                value += text.front();
                text.remove_prefix(1);
            }
            if (!text.empty())
                text.remove_prefix(1);
        } else {
            const auto comma = text.find(',');
            value = std::string(text.substr(0, comma));
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma);
        }
        parameters[key] = value;
    }
    return parameters;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<SystemTime> ParseDateTime(std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(text, 4, year) || !Skip(text, '-') || !ReadNumber(text, 2, month) ||
        !Skip(text, '-') || !ReadNumber(text, 2, day) || !Skip(text, 'T') ||
        !ReadNumber(text, 2, hour) || !Skip(text, ':') || !ReadNumber(text, 2, minute) ||
        !Skip(text, ':') || !ReadNumber(text, 2, second))
        return std::nullopt;
    std::chrono::milliseconds fraction{0};
    if (Skip(text, '.')) {
        int scale = 100;
        std::size_t digits = 0;
        for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]));
             ++digits, scale /= 10)
            fraction += std::chrono::milliseconds((text[digits] - '0') * scale);
        if (digits == 0)
            return std::nullopt;
        text.remove_prefix(digits);
    }
    std::chrono::minutes offset{0};
    if (!text.empty() && text.front() != 'Z') {
        const int sign = text.front() == '-' ? -1 : 1;
        if (text.front() != '+' && text.front() != '-')
            return std::nullopt;
        text.remove_prefix(1);
        int hours = 0, minutes = 0;
        if (!ReadNumber(text, 2, hours) || !Skip(text, ':') || !ReadNumber(text, 2, minutes))
            return std::nullopt;
        offset = std::chrono::minutes(sign * (hours * 60 + minutes));
    } else if (!text.empty()) {
        text.remove_prefix(1);
    }
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!text.empty() || !date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return std::chrono::time_point_cast<SystemTime::duration>(
        std::chrono::sys_days{date} + std::chrono::hours(hour) + std::chrono::minutes(minute) +
        std::chrono::seconds(second) + fraction - offset);
}

std::string FormatDateTime(SystemTime time)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{seconds - days};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
        unsigned(date.month()), unsigned(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

OnvifCredentials CheckUsernameToken(pugi::xml_node header, const DeviceSettings& settings,
                                    SystemTime deviceNow)
{
    OnvifCredentials result;
    const pugi::xml_node token = soap::Path(header, {"Security", "UsernameToken"});
    if (!token)
        return result;
    result.scheme = "ws-security";
    result.user = soap::Text(soap::Child(token, "Username"));
    const pugi::xml_node password = soap::Child(token, "Password");
    const std::string_view type = password.attribute("Type").value();
    if (!type.ends_with("#PasswordDigest")) {
        result.reason = type.ends_with("#PasswordText") || type.empty()
                            ? "plain-text password refused"
                            : "unknown password type";
        return result;
    }
    const auto nonce = DecodeBase64(soap::Text(soap::Child(token, "Nonce")));
    const auto digest = DecodeBase64(soap::Text(password));
    const std::string createdText = soap::Text(soap::Child(token, "Created"));
    const auto created = ParseDateTime(createdText);
    if (!nonce || !digest || !created) {
        result.reason = "malformed UsernameToken";
        return result;
    }
    const auto distance = *created > deviceNow ? *created - deviceNow : deviceNow - *created;
    if (distance > kCreatedWindow) {
        result.reason = "Created " + createdText + " more than 5 min from the device's clock " +
                        FormatDateTime(deviceNow);
        return result;
    }
    if (*result.user != settings.user ||
        *digest != Digest(DigestAlgorithm::Sha1, *nonce + createdText + settings.password)) {
        result.reason = "wrong user or password";
        return result;
    }
    result.passed = true;
    return result;
}

OnvifCredentials CheckHttpAuthorization(std::string_view authorization, std::string_view method,
                                        std::string_view target, const DeviceSettings& settings)
{
    OnvifCredentials result;
    if (authorization.size() < 7 || !EqualsIgnoringCase(authorization.substr(0, 7), "Digest ")) {
        result.scheme = "http-other";
        result.reason = "not HTTP Digest";
        return result;
    }
    result.scheme = "http-digest";
    auto parameters = DigestParameters(authorization.substr(7));
    result.user = parameters["username"];
    const std::string algorithmName =
        parameters.contains("algorithm") ? parameters["algorithm"] : "MD5";
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;
    if (EqualsIgnoringCase(algorithmName, "SHA-256")) {
        algorithm = DigestAlgorithm::Sha256;
    } else if (!EqualsIgnoringCase(algorithmName, "MD5")) {
        result.reason = "algorithm " + algorithmName + " not offered";
        return result;
    }
    const std::string& qop = parameters["qop"];
    if (parameters["uri"] != target || parameters["realm"] != kRealm ||
        parameters["nonce"].empty() || (!qop.empty() && qop != "auth")) {
        result.reason = "uri, realm, nonce or qop not as challenged";
        return result;
    }
    const std::string ha1 =
        DigestHex(algorithm, *result.user + ':' + kRealm + ':' + settings.password);
    const std::string ha2 = DigestHex(algorithm, std::string(method) + ':' + parameters["uri"]);
    const std::string expected =
        qop.empty()
            ? DigestHex(algorithm, ha1 + ':' + parameters["nonce"] + ':' + ha2)
            : DigestHex(algorithm, ha1 + ':' + parameters["nonce"] + ':' + parameters["nc"] + ':' +
                                       parameters["cnonce"] + ":auth:" + ha2);
    if (*result.user != settings.user || !EqualsIgnoringCase(parameters["response"], expected)) {
        result.reason = "wrong user or password";
        return result;
    }
    result.passed = true;
    return result;
}

std::string DigestChallenges()
{
    const std::string nonce = DigestHex(DigestAlgorithm::Sha256, RandomBytes(32));
    std::string lines;
    for (const char* algorithm : {"SHA-256", "MD5"})
        lines += std::string("WWW-Authenticate: Digest realm=\"") + kRealm +
                 "\", qop=\"auth\", algorithm=" + algorithm + ", nonce=\"" + nonce + "\"\r\n";
    return lines;
}

} // namespace devsim
