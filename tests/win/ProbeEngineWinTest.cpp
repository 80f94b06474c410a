// The ONVIF probe engine on Winsock, where the multicast options take other types than on BSD
// sockets and a datagram longer than the buffer is reported as an error (WSAEMSGSIZE). A fake
// responder on loopback answers each Probe to the port it came from.
#include "net/Udp.h"
#include "onvif/ProbeEngine.h"
#include "onvif/XmlNames.h"

#include "LoopbackListenerWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// A UDP socket on 127.0.0.1 that takes Probes and answers them.
class FakeResponder {
public:
    FakeResponder()
    {
        int port = 0;
        m_socket.Reset(test::UdpOnLoopback(port, 2000));
        m_port = static_cast<std::uint16_t>(port);
    }

    std::uint16_t Port() const { return m_port; }

    struct Probe {
        sockaddr_in from{};
        std::string messageId;
    };

    // The next Probe, or one with no MessageID when none came in time.
    Probe Take()
    {
        std::string buffer(8192, '\0');
        Probe probe;
        int length = sizeof(probe.from);
        const int received =
            ::recvfrom(m_socket.Get(), buffer.data(), static_cast<int>(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&probe.from), &length);
        pugi::xml_document document;
        if (received <= 0 ||
            !document.load_buffer(buffer.data(), static_cast<std::size_t>(received)))
            return probe;
        const pugi::xml_node header = onvif::Child(document.document_element(), "Header");
        probe.messageId = onvif::Child(header, "MessageID").child_value();
        return probe;
    }

    void Answer(const Probe& probe, const std::string& datagram) const
    {
        ::sendto(m_socket.Get(), datagram.data(), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr*>(&probe.from), sizeof(probe.from));
    }

private:
    net::UniqueSocket m_socket;
    std::uint16_t m_port = 0;
};

std::string ProbeMatches(const std::string& relatesTo, const std::string& padding = "")
{
    return R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"
 xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"
 xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"
 xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><e:Header><a:RelatesTo>)" +
           relatesTo + "</a:RelatesTo>" + padding +
           R"(</e:Header><e:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference>
<a:Address>urn:uuid:cam</a:Address></a:EndpointReference>
<d:Types>dn:NetworkVideoTransmitter</d:Types>
<d:XAddrs>http://192.0.2.10/onvif/device_service</d:XAddrs></d:ProbeMatch></d:ProbeMatches>
</e:Body></e:Envelope>)";
}

template <typename Condition> bool Eventually(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        ::Sleep(10);
    return condition();
}

TEST(ProbeEngineOnWinsock, ProbesLeaveEveryEndpointAndTheAnswersComeBackToIt)
{
    net::SocketLibrary sockets;
    ASSERT_TRUE(sockets.Started());
    FakeResponder responder;
    std::mutex lock;
    std::vector<onvif::FoundDevice> found;
    onvif::ProbeEngine::Options options;
    options.addresses = [] {
        return std::vector<std::uint32_t>{INADDR_LOOPBACK, INADDR_LOOPBACK + 1};
    };
    options.destination = INADDR_LOOPBACK;
    options.port = responder.Port();
    onvif::ProbeEngine engine(
        [&](std::span<const onvif::FoundDevice> batch) {
            std::lock_guard guard(lock);
            found.insert(found.end(), batch.begin(), batch.end());
        },
        std::move(options));
    engine.Start();

    // The multicast options took on both sockets, so both Probes went out of each.
    ASSERT_EQ(engine.Probe(), 2u);
    std::vector<FakeResponder::Probe> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back(responder.Take());
    for (const FakeResponder::Probe& probe : probes)
        ASSERT_FALSE(probe.messageId.empty());
    // Wine binds a UDP socket to its address's interface, so every Probe here leaves from
    // 127.0.0.1; the ports tell the endpoints apart.
    EXPECT_EQ(probes[0].from.sin_port, probes[1].from.sin_port);
    EXPECT_NE(probes[0].from.sin_port, probes[2].from.sin_port);

    // An answer longer than any device's arrives as WSAEMSGSIZE: dropped, the endpoint kept.
    responder.Answer(probes[0], ProbeMatches(probes[0].messageId, std::string(20000, ' ')));
    for (const FakeResponder::Probe& probe : probes)
        responder.Answer(probe, ProbeMatches(probe.messageId));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        return !found.empty();
    }));
    ::Sleep(200);
    std::lock_guard guard(lock);
    ASSERT_EQ(found.size(), 1u) << "one device however many of its answers came";
    EXPECT_EQ(found[0].endpoint, "urn:uuid:cam");
    EXPECT_EQ(found[0].source, INADDR_LOOPBACK);
    EXPECT_EQ(engine.EndpointAddresses().size(), 2u);
}

} // namespace
