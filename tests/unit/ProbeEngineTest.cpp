// The ONVIF probe engine on loopback: endpoints on 127.0.0.x and a fake WS-Discovery responder on
// 127.0.0.1 that answers each Probe unicast to the port it came from. What goes on the wire,
// which answers give devices, and the stop.
#include "onvif/ProbeEngine.h"

#include "net/Udp.h"
#include "onvif/XmlNames.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for anything on loopback, even under the sanitizers; only a fault waits this long.
constexpr auto kPatience = 10s;

constexpr std::uint32_t Loopback(std::uint32_t host)
{
    return 0x7F000000u | host;
}

// A Probe as the responder received it.
struct ReceivedProbe {
    std::uint32_t from = 0;
    std::string messageId;
    onvif::QualifiedName type;
};

// A WS-Discovery responder on 127.0.0.1 at a port the system picks. For every Probe it sends
// the datagrams `answer` makes of it back to the Probe's source.
class FakeResponder {
public:
    using Answer = std::function<std::vector<std::string>(const ReceivedProbe&)>;

    explicit FakeResponder(Answer answer)
        : m_answer(std::move(answer)), m_socket(net::OpenBroadcastSocket(Loopback(1), 1 << 20))
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (!m_socket ||
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind the fake responder");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeResponder()
    {
        m_stop = true;
        m_thread.join();
    }

    std::uint16_t Port() const { return m_port; }

    // True once `count` Probes have been received and answered.
    bool WaitForProbes(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_probes.size() >= count; });
    }
    std::vector<ReceivedProbe> Probes()
    {
        std::lock_guard lock(m_lock);
        return m_probes;
    }

private:
    void Run()
    {
        std::string buffer(65536, '\0');
        while (!m_stop) {
            pollfd entry{m_socket.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t length = ::recvfrom(m_socket.Get(), buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &size);
            if (length <= 0)
                continue;
            pugi::xml_document document;
            if (!document.load_buffer(buffer.data(), static_cast<std::size_t>(length))) {
                ADD_FAILURE() << "a Probe that is not XML";
                continue;
            }
            const pugi::xml_node envelope = document.document_element();
            const pugi::xml_node types =
                onvif::Child(onvif::Child(onvif::Child(envelope, "Body"), "Probe"), "Types");
            ReceivedProbe probe{
                ntohl(from.sin_addr.s_addr),
                onvif::Child(onvif::Child(envelope, "Header"), "MessageID").child_value(),
                onvif::ResolveQualifiedName(types, types.child_value())};
            for (const std::string& answer : m_answer(probe))
                ::sendto(m_socket.Get(), answer.data(), answer.size(), 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
            std::lock_guard lock(m_lock);
            m_probes.push_back(std::move(probe));
            m_changed.notify_all();
        }
    }

    Answer m_answer;
    net::UniqueSocket m_socket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ReceivedProbe> m_probes;
    std::thread m_thread;
};

// An answer with one match; the XAddr is a LAN host's, never contacted here.
std::string ProbeMatches(const std::string& relatesTo, const std::string& endpoint,
                         const std::string& types = "dn:NetworkVideoTransmitter tds:Device",
                         const std::string& xaddrs = "http://192.0.2.10/onvif/device_service",
                         const std::string& scopes = "onvif://www.onvif.org/name/Gate%20North")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"
 xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"
 xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"
 xmlns:dn="http://www.onvif.org/ver10/network/wsdl"
 xmlns:tds="http://www.onvif.org/ver10/device/wsdl"
 xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof"><env:Header>
<wsa:RelatesTo>)" +
           relatesTo + R"(</wsa:RelatesTo></env:Header><env:Body><d:ProbeMatches><d:ProbeMatch>
<wsa:EndpointReference><wsa:Address>)" +
           endpoint + "</wsa:Address></wsa:EndpointReference><d:Types>" + types +
           "</d:Types><d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>" + xaddrs +
           "</d:XAddrs><d:MetadataVersion>3</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
           "</env:Body></env:Envelope>";
}

// A responder for one camera that answers every Probe.
std::vector<std::string> CameraA(const ReceivedProbe& probe)
{
    return {ProbeMatches(probe.messageId, "urn:uuid:cam-a")};
}

// Everything the engine handed over, batch by batch.
class Found {
public:
    onvif::ProbeEngine::BatchHandler Handler()
    {
        return [this](std::span<const onvif::FoundDevice> batch) {
            std::lock_guard lock(m_lock);
            m_batches.emplace_back(batch.begin(), batch.end());
            m_devices += batch.size();
            m_changed.notify_all();
        };
    }
    bool WaitForDevices(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_devices >= count; });
    }
    std::vector<std::vector<onvif::FoundDevice>> Batches()
    {
        std::lock_guard lock(m_lock);
        return m_batches;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<onvif::FoundDevice>> m_batches;
    std::size_t m_devices = 0;
};

class ProbeEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<onvif::ProbeEngine> MakeEngine(const FakeResponder& responder,
                                                   std::vector<std::uint32_t> addresses)
    {
        onvif::ProbeEngine::Options options;
        options.addresses = [addresses] { return addresses; };
        options.destination = Loopback(1);
        options.port = responder.Port();
        return std::make_unique<onvif::ProbeEngine>(m_found.Handler(), std::move(options));
    }

    Found m_found;
};

TEST_F(ProbeEngineTest, ProbeSendsBothTypesFromEveryEndpointEachWithAFreshMessageId)
{
    FakeResponder responder([](const ReceivedProbe&) { return std::vector<std::string>{}; });
    auto engine = MakeEngine(responder, {Loopback(2), Loopback(3)});
    EXPECT_EQ(engine->Probe(), 2u);
    ASSERT_TRUE(responder.WaitForProbes(4));
    const std::vector<ReceivedProbe> probes = responder.Probes();
    ASSERT_EQ(probes.size(), 4u);
    std::set<std::string> messageIds;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].from, Loopback(2 + static_cast<std::uint32_t>(i / 2))) << i;
        EXPECT_EQ(probes[i].type, onvif::TypeName(onvif::kProbeTypes[i % 2])) << i;
        EXPECT_EQ(probes[i].messageId.rfind("urn:uuid:", 0), 0u) << probes[i].messageId;
        messageIds.insert(probes[i].messageId);
    }
    EXPECT_EQ(messageIds.size(), 4u);
}

// Two endpoints reach the same responder, which answers both Probes from each: four answers per
// device, one device handed over each.
TEST_F(ProbeEngineTest, EachDeviceComesOnceWhateverNumberOfItsAnswersCame)
{
    FakeResponder responder([](const ReceivedProbe& probe) {
        std::vector<std::string> answers{ProbeMatches(probe.messageId, "urn:uuid:cam-a")};
        if (probe.type.localName == "NetworkVideoTransmitter")
            answers.push_back(ProbeMatches(probe.messageId, "urn:uuid:cam-b",
                                           "dn:NetworkVideoTransmitter",
                                           "http://192.0.2.11:8080/onvif/device_service", ""));
        return answers;
    });
    auto engine = MakeEngine(responder, {Loopback(2), Loopback(3)});
    // Every answer is waiting before the receiver starts, so one pass reads them all.
    ASSERT_EQ(engine->Probe(), 2u);
    ASSERT_TRUE(responder.WaitForProbes(4));
    engine->Start();
    ASSERT_TRUE(m_found.WaitForDevices(2));
    const auto batches = m_found.Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    const onvif::FoundDevice& a = batches[0][0];
    EXPECT_EQ(a.endpoint, "urn:uuid:cam-a");
    EXPECT_EQ(a.service.url, "http://192.0.2.10/onvif/device_service");
    EXPECT_EQ(a.source, Loopback(1));
    EXPECT_EQ(a.via, Loopback(2));
    EXPECT_EQ(a.scopes.name, "Gate North");
    EXPECT_EQ(a.metadataVersion, 3u);
    EXPECT_EQ(a.types.size(), 2u);
    const onvif::FoundDevice& b = batches[0][1];
    EXPECT_EQ(b.endpoint, "urn:uuid:cam-b");
    EXPECT_EQ(b.service.url, "http://192.0.2.11:8080/onvif/device_service");
    EXPECT_EQ(b.scopes.name, "");
}

// Whatever else answers on the group: another client's conversation, Windows computers, broken
// or oversized datagrams, devices with no address we may use. Only the camera comes.
TEST_F(ProbeEngineTest, OnlyAnswersToOurProbesThatDescribeAnOnvifDeviceAreTaken)
{
    FakeResponder responder([](const ReceivedProbe& probe) {
        const std::string ours = probe.messageId;
        const std::string whole = ProbeMatches(ours, "urn:uuid:broken");
        std::string oversized = ProbeMatches(ours, "urn:uuid:oversized");
        oversized.insert(oversized.find("<env:Header>"),
                         "<pad>" + std::string(onvif::kMaxProbeMatchesBytes, 'x') + "</pad>");
        return std::vector<std::string>{
            ProbeMatches("urn:uuid:00000000-0000-4000-8000-000000000000", "urn:uuid:foreign"),
            ProbeMatches(ours, "urn:uuid:windows", "wsdp:Device",
                         "http://192.0.2.12:3702/6f8d3bd8-bb54-4b70-a1b1-c1e6f0a9a1a2", ""),
            whole.substr(0, whole.size() / 2),
            oversized,
            ProbeMatches(ours, "urn:uuid:no-xaddrs", "tds:Device", ""),
            ProbeMatches(ours, "urn:uuid:loopback", "tds:Device", "http://127.0.0.1/onvif"),
            ProbeMatches(ours, "urn:uuid:camera"),
        };
    });
    auto engine = MakeEngine(responder, {Loopback(2)});
    ASSERT_EQ(engine->Probe(), 1u);
    ASSERT_TRUE(responder.WaitForProbes(2));
    engine->Start();
    ASSERT_TRUE(m_found.WaitForDevices(1));
    const auto batches = m_found.Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].endpoint, "urn:uuid:camera");
}

// A site of a thousand cameras answers one Probe at once: every one of them is handed over, once,
// across as many passes as the burst takes.
TEST_F(ProbeEngineTest, AThousandCamerasAnsweringAtOnceAreAllHandedOver)
{
    constexpr std::size_t kCameras = 1000;
    {
        // The burst must fit the socket's buffer, which the host may clamp (Linux: rmem_max,
        // unless the process may force it).
        const net::UniqueSocket probe = net::OpenMulticastSocket(Loopback(2), 8 << 20);
        int granted = 0;
        socklen_t size = sizeof granted;
        ::getsockopt(probe.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &size);
        if (granted < 4 << 20)
            GTEST_SKIP() << "the host gives a receive buffer of only " << granted << " bytes";
    }
    FakeResponder responder([](const ReceivedProbe& probe) {
        std::vector<std::string> answers;
        if (probe.type.localName == "Device")
            for (std::size_t i = 0; i < kCameras; ++i)
                answers.push_back(
                    ProbeMatches(probe.messageId, "urn:uuid:cam-" + std::to_string(i), "tds:Device",
                                 "http://192.0.2.10:" + std::to_string(10000 + i) + "/"));
        return answers;
    });
    onvif::ProbeEngine::Options options;
    options.addresses = [] { return std::vector<std::uint32_t>{Loopback(2)}; };
    options.destination = Loopback(1);
    options.port = responder.Port();
    options.passDatagrams = 64;
    onvif::ProbeEngine engine(m_found.Handler(), std::move(options));
    engine.Start();
    engine.Probe();
    ASSERT_TRUE(m_found.WaitForDevices(kCameras));
    std::set<std::string> endpoints;
    std::size_t devices = 0;
    const auto batches = m_found.Batches();
    for (const auto& batch : batches)
        for (const onvif::FoundDevice& device : batch) {
            endpoints.insert(device.endpoint);
            ++devices;
        }
    EXPECT_EQ(devices, kCameras);
    EXPECT_EQ(endpoints.size(), kCameras);
    EXPECT_GT(batches.size(), 1u);
}

TEST_F(ProbeEngineTest, EachProbeHandsTheDevicesOverAgain)
{
    FakeResponder responder(CameraA);
    auto engine = MakeEngine(responder, {Loopback(2)});
    engine->Start();
    engine->Probe();
    ASSERT_TRUE(m_found.WaitForDevices(1));
    engine->Probe();
    ASSERT_TRUE(m_found.WaitForDevices(2));
    for (const auto& batch : m_found.Batches())
        for (const onvif::FoundDevice& device : batch)
            EXPECT_EQ(device.endpoint, "urn:uuid:cam-a");
}

TEST_F(ProbeEngineTest, StopEndsTheReceiverWithinItsWaitAndNothingComesAfter)
{
    FakeResponder responder(CameraA);
    auto engine = MakeEngine(responder, {Loopback(2)});
    engine->Start();
    engine->Probe();
    ASSERT_TRUE(m_found.WaitForDevices(1));

    const auto start = std::chrono::steady_clock::now();
    engine->Stop();
    // The receiver's wait is 100 ms; the rest is room for the sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(engine->ReceiverStopped());
    const std::size_t batches = m_found.Batches().size();
    EXPECT_EQ(engine->Probe(), 0u);
    EXPECT_TRUE(engine->EndpointAddresses().empty());
    EXPECT_EQ(m_found.Batches().size(), batches);
}

} // namespace
