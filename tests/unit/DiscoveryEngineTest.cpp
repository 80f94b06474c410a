// The discovery engine on loopback: endpoints on 127.0.0.x, and a fake device on 127.0.0.1 that
// receives the engine's searches and modify requests and answers to the endpoint that sent them.
// What goes on the wire, what comes back in which batch, and the stop.
#include "discovery/DiscoveryEngine.h"

#include "net/Socket.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

std::vector<std::uint32_t> LoopbackAddresses(std::uint32_t count)
{
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t host = 1; host <= count; ++host)
        addresses.push_back(Loopback(host));
    return addresses;
}

// A reply of `length` bytes: the reply head, then `fill` in every byte.
std::vector<std::uint8_t> Reply(std::uint8_t fill, std::size_t length = kSearchReplySize)
{
    std::vector<std::uint8_t> reply(length, fill);
    std::memcpy(reply.data(), "searching..", std::min<std::size_t>(length, 12));
    if (length > 12)
        reply[12] = 1;
    return reply;
}

// What the engine should hand over for a datagram: cut to 316 bytes, zero after its end.
std::array<std::uint8_t, kSearchReplySize> AsReceived(const std::vector<std::uint8_t>& datagram)
{
    std::array<std::uint8_t, kSearchReplySize> expected{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), expected.size()), expected.begin());
    return expected;
}

// Polls `condition` until it holds; false when it still does not after kPatience.
template <typename Condition> bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `work` and ends the whole test program when it has not returned in time: a deadlock
// would otherwise hang the run without a word.
template <typename Work> void MustFinish(Work work, const char* what)
{
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::abort();
    }
    done.get();
}

// A device's socket on 127.0.0.1 at a port the system picks.
class FakeDevice {
public:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        sockaddr_in from{};
        std::uint32_t FromAddress() const { return ntohl(from.sin_addr.s_addr); }
    };

    FakeDevice() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(Loopback(1));
        socklen_t size = sizeof address;
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind the fake device");
        m_port = ntohs(address.sin_port);
    }

    std::uint16_t Port() const { return m_port; }

    // The next datagram, if one comes within `wait`.
    std::optional<Datagram> Receive(std::chrono::milliseconds wait = kPatience)
    {
        pollfd entry{m_socket.Get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        Datagram datagram;
        datagram.bytes.resize(2048);
        socklen_t size = sizeof datagram.from;
        const ssize_t length =
            ::recvfrom(m_socket.Get(), datagram.bytes.data(), datagram.bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&datagram.from), &size);
        if (length < 0)
            return std::nullopt;
        datagram.bytes.resize(static_cast<std::size_t>(length));
        return datagram;
    }

    // `count` datagrams; the test fails when fewer come.
    std::vector<Datagram> ReceiveAll(std::size_t count)
    {
        std::vector<Datagram> datagrams;
        while (datagrams.size() < count) {
            std::optional<Datagram> next = Receive();
            if (!next) {
                ADD_FAILURE() << "only " << datagrams.size() << " of " << count << " datagrams";
                break;
            }
            datagrams.push_back(std::move(*next));
        }
        return datagrams;
    }

    // Loopback delivers within the sender's call, so whatever the engine sent before returning
    // is already queued here.
    bool NothingQueued() { return !Receive(0ms); }

    void SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_EQ(::sendto(m_socket.Get(), bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    net::UniqueSocket m_socket;
    std::uint16_t m_port = 0;
};

// Everything the engine handed over, batch by batch, and its trace lines.
class Received {
public:
    DiscoveryEngine::BatchHandler Handler()
    {
        return [this](std::span<const ReceivedReply> batch) {
            std::lock_guard lock(m_lock);
            m_batches.emplace_back(batch.begin(), batch.end());
            m_replies += batch.size();
            m_changed.notify_all();
        };
    }
    DiscoveryEngine::TraceHandler Trace()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_trace.push_back(line);
            m_changed.notify_all();
        };
    }

    // True once at least `count` replies have come.
    bool WaitForReplies(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_replies >= count; });
    }
    bool WaitForTraceLines(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_trace.size() >= count; });
    }

    std::size_t ReplyCount()
    {
        std::lock_guard lock(m_lock);
        return m_replies;
    }
    std::vector<std::vector<ReceivedReply>> Batches()
    {
        std::lock_guard lock(m_lock);
        return m_batches;
    }
    std::vector<ReceivedReply> Replies()
    {
        std::vector<ReceivedReply> all;
        for (const auto& batch : Batches())
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    std::vector<std::string> TraceLines()
    {
        std::lock_guard lock(m_lock);
        return m_trace;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<ReceivedReply>> m_batches;
    std::size_t m_replies = 0;
    std::vector<std::string> m_trace;
};

class DiscoveryEngineTest : public ::testing::Test {
protected:
    // An engine whose endpoints are `addresses` and whose requests go to the fake device.
    std::unique_ptr<DiscoveryEngine> MakeEngine(std::vector<std::uint32_t> addresses,
                                                std::size_t passDatagrams = 1024)
    {
        DiscoveryEngine::Options options;
        options.passDatagrams = passDatagrams;
        options.addresses = [addresses] { return addresses; };
        options.destination = Loopback(1);
        options.port = m_device.Port();
        options.trace = m_received.Trace();
        return std::make_unique<DiscoveryEngine>(m_received.Handler(), std::move(options));
    }

    FakeDevice m_device;
    Received m_received;
};

TEST_F(DiscoveryEngineTest, SearchSendsOneRequestFromEachEndpointNamingItsAddress)
{
    auto engine = MakeEngine(LoopbackAddresses(3));
    engine->Search();
    const auto requests = m_device.ReceiveAll(3);
    ASSERT_EQ(requests.size(), 3u);
    // In the order the endpoints were made, each from its own address.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.FromAddress(), Loopback(i + 1));
        std::array<std::uint8_t, kSearchRequestSize> expected{};
        BuildSearchRequest(expected, Loopback(i + 1));
        EXPECT_EQ(request.bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    }
    const std::string named(reinterpret_cast<const char*>(requests[1].bytes.data()) + 13);
    EXPECT_EQ(named, "127.0.0.2");
    EXPECT_EQ(engine->EndpointAddresses(), LoopbackAddresses(3));
}

TEST_F(DiscoveryEngineTest, ASecondSearchSendsFromTheSameSockets)
{
    auto engine = MakeEngine(LoopbackAddresses(2));
    engine->Search();
    const auto first = m_device.ReceiveAll(2);
    engine->Search();
    const auto second = m_device.ReceiveAll(2);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second[i].FromAddress(), first[i].FromAddress());
        EXPECT_EQ(second[i].from.sin_port, first[i].from.sin_port);
    }
    EXPECT_EQ(engine->EndpointAddresses(), LoopbackAddresses(2));
    EXPECT_TRUE(m_device.NothingQueued());
}

TEST_F(DiscoveryEngineTest, AnAddressListedTwiceGetsOneEndpoint)
{
    auto engine = MakeEngine({Loopback(1), Loopback(2), Loopback(1)});
    engine->Search();
    EXPECT_EQ(m_device.ReceiveAll(2).size(), 2u);
    EXPECT_TRUE(m_device.NothingQueued());
    EXPECT_EQ(engine->EndpointAddresses(), LoopbackAddresses(2));
}

// A computer with nothing to send from, or whose sends fail, must not look like an empty
// network: every send says how many endpoints it went out of.
TEST_F(DiscoveryEngineTest, SendsSayHowManyEndpointsTheyWentOutOf)
{
    const struct {
        const char* name;
        std::vector<std::uint32_t> addresses;
        // Port 0 is no destination: the system refuses every send at once.
        bool refused;
        std::size_t endpoints;
        std::size_t sent;
    } cases[] = {
        {"two endpoints", LoopbackAddresses(2), false, 2, 2},
        {"no address at all", {}, false, 0, 0},
        // 192.0.2.1 (a documentation address) is none of this host's: it cannot be bound.
        {"an address that cannot be bound", {Loopback(1), 0xC0000201u}, false, 1, 1},
        {"every send refused", LoopbackAddresses(2), true, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryEngine::Options options;
        options.addresses = [addresses = c.addresses] { return addresses; };
        options.destination = Loopback(1);
        options.port = c.refused ? 0 : m_device.Port();
        DiscoveryEngine engine({}, std::move(options));
        EXPECT_EQ(engine.RefreshEndpoints(), c.endpoints);
        EXPECT_EQ(engine.Search(), c.sent);
        EXPECT_EQ(engine.SendModify(ModifySettings{}), c.sent);
        EXPECT_EQ(m_device.ReceiveAll(2 * c.sent).size(), 2 * c.sent);
        EXPECT_TRUE(m_device.NothingQueued());
    }
}

TEST_F(DiscoveryEngineTest, SendModifySendsOneRequestFromEveryEndpoint)
{
    auto engine = MakeEngine(LoopbackAddresses(2));
    ModifySettings settings;
    settings.currentAddress = 0x0A4D0005;
    settings.ipAddress = 0x0A4D0006;
    settings.subnetMask = 0xFFFF0000;
    settings.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    settings.httpPort = 8080;
    engine->SendModify(settings);

    std::array<std::uint8_t, kModifyRequestSize> expected{};
    BuildModifyRequest(expected, settings);
    const auto requests = m_device.ReceiveAll(2);
    ASSERT_EQ(requests.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].FromAddress(), Loopback(i + 1));
        EXPECT_EQ(requests[i].bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    }
    EXPECT_EQ(requests[0].bytes[12], 3);
    EXPECT_EQ(requests[0].bytes[98], 0x5E);
    EXPECT_TRUE(m_device.NothingQueued());
}

TEST_F(DiscoveryEngineTest, RepliesComeWithTheAddressOfTheEndpointThatReceivedThem)
{
    auto engine = MakeEngine(LoopbackAddresses(3));
    engine->Start();
    engine->Search();
    const auto requests = m_device.ReceiveAll(3);
    for (std::size_t i = 0; i < requests.size(); ++i)
        m_device.SendTo(requests[i].from, Reply(static_cast<std::uint8_t>(0x40 + i)));
    ASSERT_TRUE(m_received.WaitForReplies(3));
    std::set<std::pair<std::uint32_t, std::uint8_t>> got;
    for (const ReceivedReply& reply : m_received.Replies())
        got.insert({reply.via, reply.datagram[100]});
    const std::set<std::pair<std::uint32_t, std::uint8_t>> sent{
        {Loopback(1), 0x40}, {Loopback(2), 0x41}, {Loopback(3), 0x42}};
    EXPECT_EQ(got, sent);
}

// Replies that wait on several sockets when a pass begins are all read in that pass and handed
// over in one call, in endpoint order and then arrival order.
// More replies wait on each endpoint than one receive call takes: the pass drains them all.
TEST_F(DiscoveryEngineTest, EverythingWaitingIsHandedOverInOneBatch)
{
    constexpr std::uint8_t kPerEndpoint = 150;
    auto engine = MakeEngine(LoopbackAddresses(2));
    engine->Search();
    const auto requests = m_device.ReceiveAll(2);
    ASSERT_EQ(requests.size(), 2u);
    for (std::uint8_t n = 0; n < kPerEndpoint; ++n)
        for (const auto& request : requests)
            m_device.SendTo(request.from, Reply(n));
    engine->Start();

    ASSERT_TRUE(m_received.WaitForReplies(2 * kPerEndpoint));
    const auto batches = m_received.Batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& batch = batches[0];
    ASSERT_EQ(batch.size(), 2u * kPerEndpoint);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].via, Loopback(i < kPerEndpoint ? 1 : 2)) << i;
        EXPECT_EQ(batch[i].datagram[200], i % kPerEndpoint) << i;
    }
}

// A pass reads at most its limit from an endpoint and hands that over; the rest follows in the
// next passes, in order.
TEST_F(DiscoveryEngineTest, APassHandsOverAtMostItsLimit)
{
    constexpr std::uint8_t kWaiting = 150;
    constexpr std::size_t kPass = 40;
    auto engine = MakeEngine({Loopback(1)}, kPass);
    engine->Search();
    const auto request = m_device.Receive();
    ASSERT_TRUE(request);
    for (std::uint8_t n = 0; n < kWaiting; ++n)
        m_device.SendTo(request->from, Reply(n));
    engine->Start();

    ASSERT_TRUE(m_received.WaitForReplies(kWaiting));
    const auto batches = m_received.Batches();
    EXPECT_GE(batches.size(), (kWaiting + kPass - 1) / kPass);
    for (const auto& batch : batches)
        EXPECT_LE(batch.size(), kPass);
    const auto replies = m_received.Replies();
    ASSERT_EQ(replies.size(), kWaiting);
    for (std::size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i].datagram[200], i) << i;
}

// Hosts that flood the search port without a pause cannot hold the receiver: the stop returns.
TEST_F(DiscoveryEngineTest, AFloodDoesNotHoldUpTheStop)
{
    auto engine = MakeEngine(LoopbackAddresses(2));
    engine->Start();
    engine->Search();
    const auto requests = m_device.ReceiveAll(2);
    ASSERT_EQ(requests.size(), 2u);
    std::atomic<bool> flooding{true};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.emplace_back([&, i] {
            const auto reply = Reply(9);
            while (flooding)
                m_device.SendTo(requests[i % 2].from, reply);
        });
    EXPECT_TRUE(m_received.WaitForReplies(1000));
    MustFinish([&] { engine->StopDiscovery(); }, "stopping an engine under a flood");
    flooding = false;
    for (std::thread& flooder : flooders)
        flooder.join();
    EXPECT_TRUE(engine->ReceiverStopped());
}

// A thousand devices answer within a few milliseconds. The sender stays at most 64 replies
// ahead of what was handed over, so that a host whose receive buffer is clamped to its default
// loses none; anything lost or reordered is then the engine's.
TEST_F(DiscoveryEngineTest, EveryReplyOfALongRunIsHandedOverInOrder)
{
    constexpr std::size_t kReplies = 2000;
    constexpr std::size_t kAhead = 64;
    auto engine = MakeEngine({Loopback(1)});
    engine->Start();
    engine->Search();
    const auto request = m_device.Receive();
    ASSERT_TRUE(request);
    for (std::size_t i = 0; i < kReplies; ++i) {
        if (i >= kAhead) {
            ASSERT_TRUE(m_received.WaitForReplies(i - kAhead + 1));
        }
        auto reply = Reply(0);
        reply[13] = static_cast<std::uint8_t>(i >> 8);
        reply[14] = static_cast<std::uint8_t>(i);
        m_device.SendTo(request->from, reply);
    }
    ASSERT_TRUE(m_received.WaitForReplies(kReplies));
    const auto replies = m_received.Replies();
    ASSERT_EQ(replies.size(), kReplies);
    for (std::size_t i = 0; i < kReplies; ++i)
        ASSERT_EQ(replies[i].datagram[13] << 8 | replies[i].datagram[14], static_cast<int>(i));
}

TEST_F(DiscoveryEngineTest, OnlySearchRepliesAreHandedOver)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
        bool handedOver;
    };
    const auto withKind = [](std::uint8_t kind) {
        auto datagram = Reply(0x11);
        datagram[12] = kind;
        return datagram;
    };
    auto unterminated = Reply(0x22);
    unterminated[11] = '.';
    const std::vector<Case> cases{
        {"a reply", Reply(0x33), true},
        {"garbage", std::vector<std::uint8_t>(316, 0x5A), false},
        {"a search request", withKind(2), false},
        {"a modify request", withKind(3), false},
        {"a signature without its zero byte", unterminated, false},
        {"an empty datagram", {}, false},
        {"the signature alone, no kind", Reply(0, 12), false},
        {"the head alone", Reply(0x44, 13), true},
        {"a one-byte datagram", {'s'}, false},
        {"a reply again", Reply(0x55), true},
    };
    auto engine = MakeEngine({Loopback(1)});
    engine->Search();
    const auto request = m_device.Receive();
    ASSERT_TRUE(request);
    std::vector<std::vector<std::uint8_t>> expected;
    for (const Case& c : cases) {
        m_device.SendTo(request->from, c.datagram);
        if (c.handedOver)
            expected.push_back(c.datagram);
    }
    engine->Start();
    ASSERT_TRUE(m_received.WaitForReplies(expected.size()));
    const auto replies = m_received.Replies();
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i].datagram, AsReceived(expected[i])) << i;
    // None of them cost the endpoint its life.
    EXPECT_EQ(engine->EndpointAddresses(), std::vector<std::uint32_t>{Loopback(1)});
}

// The receive buffer goes from one datagram to the next: a short reply after a long one must not
// carry the long one's bytes, and a datagram longer than a reply is taken cut, not lost.
TEST_F(DiscoveryEngineTest, EachReplyIsItsDatagramCutOrZeroFilledTo316Bytes)
{
    const std::vector<std::vector<std::uint8_t>> datagrams{Reply(0xA1, 600),
                                                           Reply(0xB2, 13),
                                                           Reply(0xC3, kSearchReplySize + 1),
                                                           Reply(0xD4, 200),
                                                           Reply(0xE5, kSearchReplySize),
                                                           Reply(0xF6, kSearchReplySize - 1)};
    auto engine = MakeEngine({Loopback(1)});
    engine->Search();
    const auto request = m_device.Receive();
    ASSERT_TRUE(request);
    for (const auto& datagram : datagrams)
        m_device.SendTo(request->from, datagram);
    engine->Start();
    ASSERT_TRUE(m_received.WaitForReplies(datagrams.size()));
    const auto replies = m_received.Replies();
    ASSERT_EQ(replies.size(), datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(replies[i].datagram, AsReceived(datagrams[i]))
            << "datagram of " << datagrams[i].size();
        EXPECT_EQ(replies[i].via, Loopback(1));
    }
}

// Winsock's select takes 64 sockets; the 65th endpoint's replies are never read, and the trace
// says which endpoints are left out once, and again when that changes.
TEST_F(DiscoveryEngineTest, OnlyTheFirst64EndpointsAreReadAndTheRestAreNamedOnce)
{
    std::vector<std::uint32_t> addresses = LoopbackAddresses(65);
    DiscoveryEngine::Options options;
    std::mutex addressLock;
    options.addresses = [&] {
        std::lock_guard lock(addressLock);
        return addresses;
    };
    options.destination = Loopback(1);
    options.port = m_device.Port();
    options.trace = m_received.Trace();
    DiscoveryEngine engine(m_received.Handler(), std::move(options));

    engine.Search();
    const auto requests = m_device.ReceiveAll(65);
    ASSERT_EQ(requests.size(), 65u);
    for (const auto& request : requests)
        m_device.SendTo(request.from, Reply(static_cast<std::uint8_t>(request.FromAddress())));
    engine.Start();
    // All that was waiting is read in the first pass.
    ASSERT_TRUE(m_received.WaitForReplies(64));
    // A later pass answers for the passes in between: still no 65th, and no second line.
    m_device.SendTo(requests[0].from, Reply(0xEE));
    ASSERT_TRUE(m_received.WaitForReplies(65));
    std::set<std::uint32_t> vias;
    for (const ReceivedReply& reply : m_received.Replies())
        vias.insert(reply.via);
    EXPECT_EQ(vias.size(), 64u);
    EXPECT_EQ(vias.count(Loopback(65)), 0u);
    ASSERT_EQ(m_received.TraceLines().size(), 1u);
    EXPECT_EQ(m_received.TraceLines()[0],
              "Discovery reads only the first 64 endpoints; not read: 127.0.0.65\n");

    {
        std::lock_guard lock(addressLock);
        addresses.push_back(Loopback(66));
    }
    engine.RefreshEndpoints();
    ASSERT_TRUE(m_received.WaitForTraceLines(2));
    EXPECT_EQ(m_received.TraceLines()[1],
              "Discovery reads only the first 64 endpoints; not read: 127.0.0.65 127.0.0.66\n");
}

// The address source and the batch handler run without the endpoint lock, so either may ask
// the engine for its endpoints or send.
TEST_F(DiscoveryEngineTest, TheAddressSourceAndTheBatchHandlerMayCallTheEngine)
{
    DiscoveryEngine* self = nullptr;
    std::vector<std::vector<std::uint32_t>> seenBySource;
    std::promise<std::vector<std::uint32_t>> seenByHandler;
    bool handled = false;
    DiscoveryEngine::Options options;
    options.addresses = [&] {
        seenBySource.push_back(self->EndpointAddresses());
        return LoopbackAddresses(2);
    };
    options.destination = Loopback(1);
    options.port = m_device.Port();
    DiscoveryEngine engine(
        [&](std::span<const ReceivedReply>) {
            if (std::exchange(handled, true))
                return;
            // A search from the receiver thread, then the endpoints.
            self->Search();
            seenByHandler.set_value(self->EndpointAddresses());
        },
        std::move(options));
    self = &engine;
    engine.Start();

    MustFinish([&] { engine.Search(); }, "a search whose address source calls the engine");
    const auto requests = m_device.ReceiveAll(2);
    ASSERT_EQ(requests.size(), 2u);
    m_device.SendTo(requests[0].from, Reply(1));
    auto handlerSaw = seenByHandler.get_future();
    ASSERT_EQ(handlerSaw.wait_for(kPatience), std::future_status::ready)
        << "the batch handler did not get through its calls";
    EXPECT_EQ(handlerSaw.get(), LoopbackAddresses(2));
    // The handler's search went out too.
    EXPECT_EQ(m_device.ReceiveAll(2).size(), 2u);
    engine.StopDiscovery();
    ASSERT_EQ(seenBySource.size(), 2u);
    EXPECT_TRUE(seenBySource[0].empty());
    EXPECT_EQ(seenBySource[1], LoopbackAddresses(2));
}

TEST_F(DiscoveryEngineTest, NoBatchComesAfterStopAndStopRunsOnce)
{
    std::atomic<bool> stopReturned{false};
    std::atomic<int> lateBatches{0};
    std::atomic<std::size_t> replies{0};
    DiscoveryEngine::Options options;
    options.addresses = [] { return LoopbackAddresses(2); };
    options.destination = Loopback(1);
    options.port = m_device.Port();
    DiscoveryEngine engine(
        [&](std::span<const ReceivedReply> batch) {
            if (stopReturned)
                ++lateBatches;
            replies += batch.size();
        },
        std::move(options));
    engine.Start();
    engine.Search();
    const auto requests = m_device.ReceiveAll(2);
    ASSERT_EQ(requests.size(), 2u);

    // Replies keep coming while the engine stops and after it has.
    std::atomic<bool> keepSending{true};
    std::thread sender([&] {
        for (int i = 0; keepSending && i < 100000; ++i) {
            m_device.SendTo(requests[i % 2].from, Reply(7));
            if (i % 16 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(Eventually([&] { return replies >= 100; }));
    engine.StopDiscovery();
    stopReturned = true;
    EXPECT_TRUE(engine.ReceiverStopped());
    EXPECT_TRUE(engine.EndpointAddresses().empty());
    std::this_thread::sleep_for(50ms);
    keepSending = false;
    sender.join();
    EXPECT_EQ(lateBatches, 0);

    // Stopped for good: a later stop does nothing, and a search opens no socket and sends
    // nothing.
    while (m_device.Receive(0ms)) {
    }
    engine.StopDiscovery();
    engine.Search();
    EXPECT_TRUE(engine.EndpointAddresses().empty());
    EXPECT_TRUE(m_device.NothingQueued());
}

TEST_F(DiscoveryEngineTest, TheBatchHandlerMayStopTheEngine)
{
    std::unique_ptr<DiscoveryEngine> engine;
    int calls = 0;
    DiscoveryEngine::Options options;
    options.addresses = [] { return std::vector<std::uint32_t>{Loopback(1)}; };
    options.destination = Loopback(1);
    options.port = m_device.Port();
    engine = std::make_unique<DiscoveryEngine>(
        [&](std::span<const ReceivedReply>) {
            ++calls;
            engine->StopDiscovery();
        },
        std::move(options));
    engine->Search();
    const auto request = m_device.Receive();
    ASSERT_TRUE(request);
    m_device.SendTo(request->from, Reply(1));
    engine->Start();
    EXPECT_TRUE(Eventually([&] { return engine->ReceiverStopped(); }));
    EXPECT_TRUE(engine->EndpointAddresses().empty());
    MustFinish([&] { engine.reset(); }, "destroying an engine its handler stopped");
    EXPECT_EQ(calls, 1);
}

TEST_F(DiscoveryEngineTest, AnEngineThatNeverStartedEndsCleanly)
{
    {
        // The default address source and destination: nothing may be sent here.
        DiscoveryEngine idle(m_received.Handler());
        EXPECT_TRUE(idle.ReceiverStopped());
    }
    auto engine = MakeEngine({Loopback(1)});
    engine->Search();
    ASSERT_TRUE(m_device.Receive());
    EXPECT_TRUE(engine->ReceiverStopped());
    engine->StopDiscovery();
    EXPECT_TRUE(engine->EndpointAddresses().empty());
    engine.reset();
    EXPECT_EQ(m_received.ReplyCount(), 0u);
}

} // namespace
