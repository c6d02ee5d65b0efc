// Downloads: small documents into memory, files onto disk through a ".part" file with SHA-1
// verification, and lists of files on eight parallel workers with progress for the player.
//
// All downloads go through one process-wide client (downloadClient) with a 30-minute limit per
// request and the default stall limit (less than 1 KiB in 60 s ends a request). The operations
// block their caller until they are done; only downloadAll reports, and only through the notifier
// it is given. Hashes of files on disk are core::sha1File and core::sha256Sum.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"
#include "launcher/net/http.h"
#include "launcher/net/url.h"  // encodePath, for the URLs of tasks named from outside

namespace net {

// One planned file download.
struct downloadTask {
    std::string URL;   // absolute URL of the file; a name from outside in it goes through encodePath
    std::string Dest;  // absolute path of the final file
    std::string SHA1;  // 40 lowercase hexadecimal digits, or empty when no hash is known
    int64_t Size = 0;  // the file's size when the list tells it, else 0: the progress, and the most it may hold
};

// The most a download of unknown size may hold (after decoding): far above the largest file the
// launcher fetches without a size (a big mod, the loader's installer, the agent), and far below
// what would fill a player's disk.
inline constexpr int64_t kMaxDownload = int64_t{512} << 20;

inline constexpr std::chrono::minutes kDownloadTimeout{30};
inline constexpr int kDownloadWorkers = 8;
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The client of every download, made on first use and kept until the process ends.
const HttpClient& downloadClient();
// Changes the download client's stall limit for the requests that start afterwards (tests shorten it).
void setDownloadStallLimit(StallLimit stall);

// The player's stop of a preparation. From stopDownloads() on, every download that runs (a file or
// a document) ends at its next piece of the body, and every one that starts ends before its
// request, with "загрузка остановлена" (core::ErrorKind::Cancelled); a file's ".part" goes with it.
// allowDownloads() lets downloads run again (the next preparation calls it first).
void stopDownloads();
void allowDownloads();
bool downloadsStopped();

// One GET; the whole body when the status is exactly 200, else "URL: ответ STATUS". Transport
// errors are returned unchanged. For small documents only: a body longer than kMaxInMemory bytes
// (after decompression) fails with "URL: ответ сервера длиннее 16777216 байт".
core::Result<std::string> fetchBytes(const std::string& url);
// fetchBytes with a smaller cap, for what comes from a site that has no reason to send much (news,
// a skin): a longer body fails with "URL: ответ сервера длиннее LIMIT байт".
core::Result<std::string> fetchBytes(const std::string& url, size_t limit);

// fetchBytes, then the body decoded into `out` with the launcher's JSON rules. Errors of both
// steps are returned unchanged.
template <class T>
core::Result<void> fetchJSON(const std::string& url, T& out) {
    const std::string body = TRY(fetchBytes(url));
    return core::json::decode(body, out);
}

// Makes sure that `dest` holds the file. With an empty `sha1` a regular file already at `dest` is
// accepted when it has `size` bytes (with `size` 0: when it is not empty); otherwise a file whose
// SHA-1 equals `sha1` exactly is. In both cases no request is made. Else the file is downloaded to
// "dest.part", hashed on the way, brought to the disk, and renamed to `dest` only when complete and,
// with a hash given, verified. A body that grows beyond `size` bytes (kMaxDownload when `size` is 0),
// counted after decoding, fails at once with "URL: файл больше, чем обещано (N байт)". With a hash
// given no content encoding is asked for. A failed or stopped download leaves no ".part" file. Two
// calls for the same destination never run at the same time.
core::Result<void> downloadFile(const std::string& url, const std::string& dest, const std::string& sha1);

// Told the number of body bytes written so far, on the downloading thread, after every piece.
using ReceivedBytes = std::function<void(int64_t received)>;

// downloadFile that tells `received` how the body comes in. Nothing is told when no request is made.
core::Result<void> downloadFile(const std::string& url, const std::string& dest, const std::string& sha1,
                                const ReceivedBytes& received, int64_t size = 0);

// How much of one download has arrived, for the player: "12,4 из 45 МБ · 2,1 МБ/с" (MiB with one
// decimal and a decimal comma, a trailing ",0" left out; below 1 МБ/с the speed in КБ/с). With
// `expected` unknown (below 1) only the amount and the speed: "12,4 МБ · 2,1 МБ/с".
std::string receivedText(int64_t received, int64_t expected, double bytesPerSecond);

// " · осталось 12 с", " · осталось 3 мин" for `bytesLeft` at this speed (a non-breaking space before
// the unit); nothing while there is no speed yet or nothing is left.
std::string timeLeft(int64_t bytesLeft, double bytesPerSecond);

// Shows one large download through a notifier: from kProgressInterval after the first piece of the
// body, at most once every kProgressInterval, the status
// "LABEL 12,4 из 45 МБ · 2,1 МБ/с · осталось 20 с" and progress `received` of `expected` (raised to what has
// arrived when the size given was too small; no progress while the size is unknown). finish()
// hides the bar again (progress 0) when anything was shown. Used from one thread at a time.
class ByteReporter {
public:
    ByteReporter(core::Notifier& notifier, std::string label, int64_t expected);
    ByteReporter(const ByteReporter&) = delete;
    ByteReporter& operator=(const ByteReporter&) = delete;

    void operator()(int64_t received);
    // The callback for downloadFile; it refers to this reporter.
    ReceivedBytes callback();
    void finish();

private:
    core::Notifier& notifier_;
    std::string label_;
    int64_t expected_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;  // when the first piece came
    int64_t first_ = 0;                            // its size
    std::chrono::steady_clock::time_point next_;
    bool shown_ = false;
};

// downloadFile for every task on kDownloadWorkers workers, tasks handed out in list order. Reports
// "LABEL: C из N" with progress C of N every kProgressInterval while running, then "LABEL: готово"
// with N of N on success, then tells the notifier's checked() how many files were checked and how
// many of them had to be fetched. The first failure stops the hand-out; downloads already running
// finish, and that failure is returned unchanged. An empty list returns at once and reports nothing.
core::Result<void> downloadAll(std::span<const downloadTask> tasks, std::string_view label, core::Notifier& notifier);

}  // namespace net
