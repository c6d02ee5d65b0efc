// Status ping benchmark: a minecraft-protocol server (server.mjs, its createServer) on the loopback
// answers a fixed status with a player sample. minecraft-protocol's own client `ping()` (client.mjs)
// and mcping::Ping each ask it RUNS times after a warm-up, each timing its calls in its own process;
// prints the median round trips and checks that both read the same version, player counts and
// names.
//
//   bench-ping [RUNS]   (default 200)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "bench/support/child.h"
#include "mcping/mcping.h"

namespace {

using benchsupport::Child;
using benchsupport::Clock;

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct Essentials {
    std::string version;
    int64_t players = 0;
    int64_t max = 0;
    std::vector<std::string> names;
    bool operator==(const Essentials&) const = default;
};

std::string describe(const Essentials& e) {
    return fmt::format("version \"{}\", {}/{} players, names [{}]", e.version, e.players, e.max, fmt::join(e.names, ", "));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string dir = PING_DIR;

    Child server;
    if (!benchsupport::spawn({"node", dir + "/server.mjs"}, server)) {
        fmt::print(stderr, "cannot start node\n");
        return 1;
    }
    char portText[16] = {};
    ssize_t got = ::read(server.out, portText, sizeof portText - 1);
    int port = got > 0 ? std::atoi(portText) : 0;
    if (port <= 0) {
        fmt::print(stderr, "the minecraft-protocol server did not start (npm ci in {}?)\n", dir);
        return 1;
    }

    // Theirs, in its own process.
    Essentials theirs;
    std::vector<double> theirTimes;
    {
        Child client;
        if (!benchsupport::spawn({"node", dir + "/client.mjs", std::to_string(port), std::to_string(runs)}, client)) return 1;
        ::close(client.in);
        client.in = -1;
        auto text = readAll(client.out);
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.contains("times")) {
            fmt::print(stderr, "minecraft-protocol's client gave no result: {}\n", text);
            return 1;
        }
        theirTimes = j["times"].get<std::vector<double>>();
        const auto& a = j["answer"];
        theirs = {a["version"].get<std::string>(), a["players"].get<int64_t>(), a["max"].get<int64_t>(),
                  a["names"].get<std::vector<std::string>>()};
    }

    // Ours.
    mcping::Status last;
    for (int i = 0; i < 5; ++i) last = mcping::Ping("127.0.0.1", port);
    std::vector<double> ourTimes;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        last = mcping::Ping("127.0.0.1", port);
        ourTimes.push_back(benchsupport::seconds(Clock::now() - t0) * 1000);
        if (!last.Online) {
            fmt::print(stderr, "mcping::Ping found the server offline on call {}\n", i + 1);
            return 1;
        }
    }
    Essentials ours{last.Version, last.Players, last.Max, last.Names.value_or(std::vector<std::string>{})};

    ::close(server.in);
    server.in = -1;

    bool same = ours == theirs;
    double a = benchsupport::median(ourTimes), b = benchsupport::median(theirTimes);
    auto minOf = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    fmt::print("status server: minecraft-protocol createServer on 127.0.0.1:{}, {} calls each after 5 warm-up calls\n",
               port, runs);
    fmt::print("minecraft-protocol ping():  median {:7.3f} ms  (best {:.3f})  read: {}\n", b, minOf(theirTimes),
               describe(theirs));
    fmt::print("mcping::Ping:               median {:7.3f} ms  (best {:.3f})  read: {}\n", a, minOf(ourTimes),
               describe(ours));
    fmt::print("same answer read by both: {}; difference {:+.3f} ms (goal: within 1 ms: {})\n", same ? "yes" : "NO", a - b,
               a - b <= 1.0 ? "met" : "MISSED");
    fmt::print("RESULT bench=ping ours_ms={:.3f} peer_ms={:.3f} same={}\n", a, b, same ? 1 : 0);
    return same ? 0 : 1;
}
