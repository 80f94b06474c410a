// Any datagram that reaches a probe endpoint: the ProbeMatches reader keeps within its bounds,
// and a device it gives has an ONVIF type, a service address that reads back as itself, and
// scope fields that are short, valid UTF-8 without control characters.
#include "onvif/WsDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckDisplayable(const std::string& text)
{
    Check(text.size() <= 256);
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        Check(lead >= 0x20 && lead != 0x7F && !(lead >= 0x80 && lead < 0xC2) && lead <= 0xF4);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        Check(i + length <= text.size());
        for (std::size_t k = 1; k < length; ++k)
            Check((static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80);
        // C1 controls are U+0080..U+009F: C2 80..C2 9F.
        Check(!(lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0));
        i += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<onvif::ProbeMatches> answer = onvif::ReadProbeMatches(text);
    if (!answer)
        return 0;
    Check(size <= onvif::kMaxProbeMatchesBytes);
    Check(answer->matches.size() <= 16);
    for (const onvif::ProbeMatch& match : answer->matches) {
        Check(!match.endpoint.empty() && match.endpoint.size() <= 512);
        Check(match.types.size() <= 32 && match.xaddrs.size() <= 32 && match.scopes.size() <= 32);
        // From the first address an XAddr names, so that the source-address choice is taken too.
        const std::uint32_t source = 0x0A000001u;
        const std::optional<onvif::FoundDevice> device = onvif::DeviceFromMatch(match, source, 1);
        if (!device)
            continue;
        bool onvifType = false;
        for (const onvif::QualifiedName& type : device->types)
            onvifType = onvifType || onvif::IsOnvifType(type);
        Check(onvifType);
        const std::optional<onvif::ServiceAddress> again =
            onvif::ReadServiceAddress(device->service.url);
        Check(again && again->url == device->service.url && again->host == device->service.host);
        const std::uint32_t first = device->service.host >> 24;
        Check(first != 0 && first != 127 && first < 224 && (device->service.host >> 16) != 0xA9FE);
        CheckDisplayable(device->scopes.name);
        CheckDisplayable(device->scopes.hardware);
        CheckDisplayable(device->scopes.location);
    }
    return 0;
}
