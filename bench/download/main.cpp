// Download engine benchmark: 2,000 files of mixed size (1 KiB to 1 MiB, about 250 MiB in all)
// from a loopback HTTP server. Times a cold downloadAll (eight workers, SHA-1 on the stream) and a
// second, fully verified pass, next to `curl --parallel --parallel-max 8` for the same cold list,
// and the peak resident memory of the cold download.
//
//   bench-download [WORK_FOLDER]     (default: $TMPDIR or /tmp, then ferrowyn-bench-download)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/hash.h"
#include "launcher/core/notifier.h"
#include "launcher/net/download.h"
#include "bench/support/child.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Child;
using benchsupport::Clock;
using benchsupport::seconds;

constexpr int kFiles = 2000;
constexpr double kTotalBytes = 250.0 * 1024 * 1024;


// Peak resident set of this process since the last reset, in KiB.
long peakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct File {
    std::string name;
    size_t size;
    std::string sha1;
};

// Deterministic files with log-uniform sizes scaled to the total; content hashed while written.
std::vector<File> makeFiles(const fs::path& dir) {
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> u(std::log(1024.0), std::log(1024.0 * 1024));
    std::vector<double> raw(kFiles);
    double sum = 0;
    for (auto& r : raw) sum += (r = std::exp(u(rng)));
    std::vector<File> files;
    std::vector<unsigned char> buf(1 << 16);
    for (int i = 0; i < kFiles; ++i) {
        size_t size = std::clamp<size_t>(static_cast<size_t>(raw[i] * kTotalBytes / sum), 1024, 1024 * 1024);
        File f{fmt::format("{:02x}/file{:04}.bin", i % 256, i), size, {}};
        fs::create_directories((dir / f.name).parent_path());
        std::ofstream out(dir / f.name, std::ios::binary);
        core::Hasher h(core::HashKind::Sha1);
        size_t left = size;
        while (left > 0) {
            size_t n = std::min(left, buf.size());
            for (size_t k = 0; k < n; k += 8) {
                uint64_t v = rng();
                std::memcpy(buf.data() + k, &v, std::min<size_t>(8, n - k));
            }
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
            h.update(buf.data(), n);
            left -= n;
        }
        f.sha1 = h.hexDigest();
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1])
                             : fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "ferrowyn-bench-download";
    fs::remove_all(work);
    fs::path served = work / "served", ours = work / "ours", viaCurl = work / "curl";
    fs::create_directories(served);

    auto files = makeFiles(served);
    size_t total = 0;
    for (const auto& f : files) total += f.size;
    fmt::print("files: {}, {:.1f} MiB in all\n", files.size(), total / 1048576.0);

    Child server;
    int port = benchsupport::startFileServer(FILESERVER_EXE, served.string(), server);
    if (port <= 0) {
        fmt::print(stderr, "the file server did not start\n");
        return 1;
    }
    std::string base = fmt::format("http://127.0.0.1:{}/", port);

    // curl, same list, eight at a time.
    fs::path curlConfig = work / "curl.conf";
    {
        std::ofstream conf(curlConfig);
        for (const auto& f : files)
            conf << "url = \"" << base << f.name << "\"\noutput = \"" << (viaCurl / f.name).string() << "\"\n";
    }
    auto t0 = Clock::now();
    int curlRc = benchsupport::runQuiet({"curl", "--silent", "--no-progress-meter", "--fail", "--create-dirs", "--parallel", "--parallel-max", "8",
                           "--config", curlConfig.string()});
    double curlSec = seconds(Clock::now() - t0);
    if (curlRc != 0) fmt::print(stderr, "curl failed with status {}\n", curlRc);

    std::vector<net::downloadTask> tasks;
    for (const auto& f : files) tasks.push_back({base + f.name, (ours / f.name).string(), f.sha1});
    core::NullNotifier quiet;

    resetPeakRss();
    t0 = Clock::now();
    auto cold = net::downloadAll(tasks, "bench", quiet);
    double coldSec = seconds(Clock::now() - t0);
    long peak = peakRssKiB();
    if (!cold) {
        fmt::print(stderr, "cold download failed: {}\n", cold.error().text());
        return 1;
    }

    t0 = Clock::now();
    auto verified = net::downloadAll(tasks, "bench", quiet);
    double verifiedSec = seconds(Clock::now() - t0);
    if (!verified) {
        fmt::print(stderr, "verified pass failed: {}\n", verified.error().text());
        return 1;
    }

    double mib = total / 1048576.0;
    fmt::print("curl --parallel-max 8 (cold):     {:7.3f} s  {:7.1f} MiB/s\n", curlSec, mib / curlSec);
    fmt::print("downloadAll, 8 workers (cold):    {:7.3f} s  {:7.1f} MiB/s  ({:.2f}x curl's time)\n", coldSec,
               mib / coldSec, coldSec / curlSec);
    fmt::print("downloadAll, verified second pass: {:6.3f} s  {:7.1f} MiB/s  ({:.1f}x faster than cold)\n",
               verifiedSec, mib / verifiedSec, coldSec / verifiedSec);
    fmt::print("peak resident memory during the cold download: {:.1f} MiB\n", peak / 1024.0);

    ::close(server.in);
    server.in = -1;
    fs::remove_all(work);
    return 0;
}
