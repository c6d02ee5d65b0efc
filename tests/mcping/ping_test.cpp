// Ping against a real server on 127.0.0.1: the exchange on the wire, time limits, broken frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "mcping/mcping.h"

namespace mcping_test {
namespace {

using mcping::Status;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The handshake frame that Ping must send for host and port.
Bytes handshakeFrame(std::string_view host, std::uint16_t port) {
    return frame(Bytes{0x00, 0x00} + varInt(static_cast<std::uint32_t>(host.size())) + bytesOf(host) +
                 Bytes{static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF), 0x01});
}

// A server that reads the request and answers with `response`.
FakeServer answering(Bytes response) {
    return FakeServer([response = std::move(response)](Peer& peer) {
        if (peer.readRequest()) peer.send(response);
    });
}

// A plain blocking client socket, for running the exchange over a connection of our own.
class ClientSocket final : public mcping::Connection {
public:
    explicit ClientSocket(std::uint16_t port) : fd_(tcpSocket()) {
        sockaddr_in addr = loopback(port);
        setIoTimeouts(fd_, 10);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    }
    ~ClientSocket() override { closeSock(fd_); }

    mcping::Result<std::size_t> write(std::span<const std::uint8_t> data) override {
        long n = sendSome(fd_, data);
        if (n < 0) return std::unexpected(mcping::Error{"send"});
        return static_cast<std::size_t>(n);
    }
    mcping::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        long n = recvSome(fd_, buf);
        if (n < 0) return std::unexpected(mcping::Error{"recv"});
        return static_cast<std::size_t>(n);
    }

private:
    Sock fd_;
};

constexpr std::string_view kFullStatus = R"({
  "version": {"name": "1.21.1", "protocol": 767},
  "players": {"max": 20, "online": 3,
              "sample": [{"name": "Steve", "id": "4566e69f-c907-48ee-8d71-d7ba5aa00d20"},
                         {"name": "", "id": "00000000-0000-0000-0000-000000000000"}]},
  "description": {"text": "Ferrowyn", "extra": [{"text": "!", "bold": true}]},
  "favicon": "data:image/png;base64,iVBORw0KGgo=",
  "enforcesSecureChat": false,
  "modinfo": {"type": "FML", "modList": []}
})";

TEST(Ping, ReadsTheStatusAndSendsTheHostAndPortItWasGiven) {
    std::optional<std::pair<Bytes, Bytes>> request;
    FakeServer server([&](Peer& peer) {
        request = peer.readRequest();
        if (request) peer.send(statusPacket(kFullStatus));
    });

    Status got = mcping::Ping("127.0.0.1", server.port());
    server.join();

    EXPECT_EQ(got, (Status{true, 3, 20, "1.21.1", std::vector<std::string>{"Steve", ""}}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, handshakeFrame("127.0.0.1", server.port()));
    EXPECT_EQ(request->second, (Bytes{0x01, 0x00}));
}

TEST(Ping, HandshakeForHostAbcAndPort25565) {
    Bytes wire;
    FakeServer server([&](Peer& peer) {
        auto request = peer.readRequest();
        if (!request) return;
        wire = request->first + request->second;
        peer.send(statusPacket(R"({"version":{"name":"x"}})"));
    });

    Status got;
    {
        ClientSocket conn(server.port());
        got = mcping::exchange(conn, "abc", 25565);
    }
    server.join();

    EXPECT_EQ(wire, (Bytes{0x09, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63, 0x63, 0xDD, 0x01, 0x01, 0x00}));
    EXPECT_TRUE(got.Online);
    EXPECT_EQ(got.Version, "x");
}

TEST(Ping, NoListenerIsOfflineAtOnce) {
    auto start = Clock::now();
    Status got = mcping::Ping("127.0.0.1", unusedPort());
    EXPECT_EQ(got, Status{});
    EXPECT_FALSE(got.Names.has_value());
    // A refused connection is not waited out until the connect limit.
    EXPECT_LT(secondsSince(start), 2.5);
}

TEST(Ping, PortIsNotTruncatedToSixteenBits) {
    FakeServer server([](Peer& peer) {
        if (peer.readRequest()) peer.send(statusPacket("{}"));
    });
    EXPECT_EQ(mcping::Ping("127.0.0.1", server.port() + 65536), Status{});
    EXPECT_EQ(mcping::Ping("127.0.0.1", server.port() - 65536), Status{});
    server.join();
    EXPECT_FALSE(server.accepted());
}

TEST(Ping, SilentServerIsOfflineAfterTheReadDeadline) {
    FakeServer server([](Peer& peer) { peer.waitForClose(); });  // accepts and says nothing

    auto start = Clock::now();
    Status got = mcping::Ping("127.0.0.1", server.port());
    double took = secondsSince(start);

    EXPECT_EQ(got, Status{});
    EXPECT_GE(took, 4.5);
    EXPECT_LT(took, 9.0);  // the server itself gives up after 10 s
}

TEST(Ping, ConnectThatHangsIsAbandonedAtTheConnectLimit) {
    // A listener that never accepts, with its queue already full: the kernel drops further
    // connection attempts, so the connect neither succeeds nor fails.
    std::uint16_t port = 0;
    Sock listener = boundLoopbackSocket(port);
    ASSERT_EQ(::listen(listener, 0), 0);
    Sock filler = tcpSocket();
    sockaddr_in addr = loopback(port);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    auto start = Clock::now();
    Status got = mcping::Ping("127.0.0.1", port);
    double took = secondsSince(start);
    closeSock(filler);
    closeSock(listener);

    EXPECT_EQ(got, Status{});
    EXPECT_GE(took, 2.5);
    EXPECT_LT(took, 4.5);  // not the read deadline: the connection never came up
}

TEST(Ping, FindsTheServerByName) {
    FakeServer server([](Peer& peer) {
        if (peer.readRequest()) peer.send(statusPacket(R"({"players":{"max":5,"online":1}})"));
    });
    Status got = mcping::Ping("localhost", server.port());
    EXPECT_EQ(got, (Status{true, 1, 5, "", std::vector<std::string>{}}));
}

TEST(Ping, EmptyHostIsThisMachineAndEachAddressIsTried) {
    // Without a host the addresses are this machine's loopback ones, ::1 first where IPv6 is up;
    // only 127.0.0.1 listens here, so an earlier address refuses and the next one answers.
    FakeServer server([](Peer& peer) {
        if (peer.readRequest()) peer.send(statusPacket(R"({"version":{"name":"local"}})"));
    });
    EXPECT_EQ(mcping::Ping("", server.port()).Version, "local");
}

TEST(Ping, NameThatDoesNotResolveIsOfflineWithinTheConnectLimit) {
    auto start = Clock::now();
    EXPECT_EQ(mcping::Ping("no-such-host.invalid", 25565), Status{});
    EXPECT_LT(secondsSince(start), 4.5);
}

TEST(Ping, HostTextsThatCannotBeSplitFromThePortAreOffline) {
    FakeServer server([](Peer& peer) {
        if (peer.readRequest()) peer.send(statusPacket("{}"));
    });
    for (std::string_view host : std::initializer_list<std::string_view>{"127.0.0.1:1", "[127.0.0.1", "127.0.0.1]", std::string_view("127.0.0.1\0x", 11)}) {
        EXPECT_EQ(mcping::Ping(host, server.port()), Status{}) << host;
    }
    server.join();
    EXPECT_FALSE(server.accepted());
}

TEST(Ping, BracketedHostConnectsAndIsSentAsGiven) {
    std::optional<std::pair<Bytes, Bytes>> request;
    FakeServer server([&](Peer& peer) {
        request = peer.readRequest();
        if (request) peer.send(statusPacket("{}"));
    });
    EXPECT_TRUE(mcping::Ping("[127.0.0.1]", server.port()).Online);
    server.join();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, handshakeFrame("[127.0.0.1]", server.port()));
}

TEST(Ping, ResponseInManySmallWritesLargerThanTheReadBuffer) {
    std::string description(10000, 'd');
    std::string json = R"({"description":")" + description + R"(","version":{"name":"1.21.1"},"players":{"max":7,"online":2,"sample":[{"name":"a"},{"name":"b"}]}})";
    Bytes response = statusPacket(json);
    FakeServer server([&](Peer& peer) {
        if (!peer.readRequest()) return;
        // The length VarInt and the start of the packet byte by byte, the rest in odd-sized pieces.
        std::span<const std::uint8_t> all(response);
        peer.sendInPieces(all.first(8), 1, 5ms);
        peer.sendInPieces(all.subspan(8), 997, 2ms);
    });

    Status got = mcping::Ping("127.0.0.1", server.port());
    EXPECT_EQ(got, (Status{true, 2, 7, "1.21.1", std::vector<std::string>{"a", "b"}}));
}

TEST(Ping, SeveralAtOnce) {
    constexpr int kCount = 4;
    std::vector<std::unique_ptr<FakeServer>> servers;
    for (int i = 0; i < kCount; ++i) {
        servers.push_back(std::make_unique<FakeServer>([i](Peer& peer) {
            if (peer.readRequest()) peer.send(statusPacket(R"({"players":{"online":)" + std::to_string(i) + "}}"));
        }));
    }
    std::vector<Status> got(kCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] { got[i] = mcping::Ping("localhost", servers[i]->port()); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(got[i].Online) << i;
        EXPECT_EQ(got[i].Players, i);
    }
}

// Frames that are cut short or lie about their lengths.
TEST(Ping, ResponseFrames) {
    const std::string json = R"({"version":{"name":"v"}})";
    const Bytes body = varInt(static_cast<std::uint32_t>(json.size())) + bytesOf(json);
    const Bytes allHigh = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    constexpr std::uint32_t kMiB = 1 << 20;
    // A packet of exactly `size` bytes whose JSON text is followed by padding.
    auto padded = [&](std::uint32_t size) {
        Bytes payload = Bytes{0x00} + body;
        payload.resize(size, ' ');
        return frame(payload);
    };

    struct Case {
        const char* name;
        Bytes response;
        bool online;
    };
    const std::vector<Case> cases = {
        {"well formed", statusPacket(json), true},
        {"packet id other than 0", statusPacket(json, {0x05}), true},
        {"packet id of two bytes", statusPacket(json, {0x80, 0x01}), true},
        {"bytes after the JSON text", statusPacket(json, {0x00}, bytesOf("trailing")), true},
        {"packet of exactly 1 MiB", padded(kMiB), true},
        {"packet of 1 MiB and one byte", padded(kMiB + 1), false},
        {"length 0", Bytes{0x00} + frame(Bytes{0x00} + body), false},
        {"negative length", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F} + Bytes{0x00} + body, false},
        {"length VarInt of five bytes all continuing", allHigh + Bytes{0x01} + Bytes{0x00} + body, false},
        {"packet id VarInt of five bytes all continuing", frame(allHigh + body), false},
        {"packet id runs past the packet", frame(Bytes{0x80, 0x80}) + body, false},
        {"JSON length VarInt of five bytes all continuing", frame(Bytes{0x00} + allHigh + bytesOf(json)), false},
        {"JSON length missing", frame(Bytes{0x00}), false},
        // The stream goes on with the missing brace, but it is not part of the packet.
        {"JSON length beyond the packet",
         frame(Bytes{0x00} + varInt(static_cast<std::uint32_t>(json.size())) + bytesOf(json.substr(0, json.size() - 1))) + bytesOf("}"),
         false},
        {"JSON length negative", frame(Bytes{0x00} + Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F} + bytesOf(json)), false},
        {"JSON length 0", frame(Bytes{0x00, 0x00} + bytesOf(json)), false},
        {"closed inside the length", Bytes{0x80}, false},
        {"closed inside the packet", varInt(100) + Bytes{0x00} + body, false},
        {"nothing", Bytes{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server = answering(c.response);
        Status got = mcping::Ping("127.0.0.1", server.port());
        EXPECT_EQ(got.Online, c.online);
        EXPECT_EQ(got.Version, c.online ? "v" : "");
        EXPECT_EQ(got.Names.has_value(), c.online);
    }
}

}  // namespace
}  // namespace mcping_test
