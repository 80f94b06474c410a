#include "CredentialCheck.h"

#include "devices/CredentialQuery.h"
#include "http/HttpRequest.h"

const char* CredentialOutcomeText(CredentialOutcome outcome)
{
    switch (outcome) {
    case CredentialOutcome::Accepted:
        return "";
    case CredentialOutcome::Refused:
        return "Password error!";
    case CredentialOutcome::TooLong:
        return "The user name and password are too long.";
    case CredentialOutcome::NoQuery:
        return "No web interface to check the user name and password with.";
    case CredentialOutcome::NoAnswer:
        return "No answer from the device's web page.";
    }
    return "";
}

CredentialResult CheckCredentials(const DeviceRecord& device, std::string_view user,
                                  std::string_view password)
{
    CredentialResult result;
    // The token is made before anything is sent, so a check that fails still hands back the
    // token of the credentials it was given.
    std::string userColonPassword(user);
    userColonPassword += ':';
    userColonPassword += password;
    const std::optional<std::string> token = BasicToken(userColonPassword);
    // Credentials too long for the token cannot be right for any device.
    if (!token) {
        result.outcome = CredentialOutcome::TooLong;
        return result;
    }
    result.token = *token;
    // A device with no query (a decoder, or no model text at all) is not asked: without a path
    // there is nothing it could accept the credentials with.
    const std::string_view path = CredentialQueryPath(device.reply.model);
    if (path.empty()) {
        result.outcome = CredentialOutcome::NoQuery;
        return result;
    }

    const std::string url = "http://" + device.Text(kColumnIpAddress) + ":" +
                            device.Text(kColumnHttpPort) + std::string(path);
    std::string header;
    std::string body;
    // A device that closes or stays silent leaves the header empty: that is no answer either.
    if (HttpGet(url.c_str(), result.token.c_str(), header, body) != kHttpGetOk || header.empty())
        result.outcome = CredentialOutcome::NoAnswer;
    else if (header.find("200 OK") != std::string::npos)
        result.outcome = CredentialOutcome::Accepted;
    else
        result.outcome = CredentialOutcome::Refused;
    return result;
}
