#include "launcher/net/download.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/aside.h"
#include "launcher/core/cause.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/hash.h"
#include "launcher/core/path.h"
#include "launcher/net/string_sink.h"

namespace net {

namespace {

// Runs `body`, turning an exception (in practice only running out of memory or threads) into an
// error value so that none leaves the module.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return core::fail("не хватает памяти");
    } catch (const std::exception& e) {
        return core::fail("{}", e.what());
    }
}

// ---- one destination at a time ----
//
// An asset index can name one object under several names, so a task list may hold the same
// destination more than once, and two callers may also ask for the same file. Every downloadFile
// therefore holds a lock on its destination from the first look at the file until the rename.
// The second download of a destination waits, then finds the file in place and verified and makes
// no request at all; the two never write the same ".part" file. Locks exist only while someone
// holds or waits for them.
class DestinationLocks {
    struct Entry {
        std::mutex mu;
        int users = 0;  // holders and waiters
    };

public:
    class Guard {
    public:
        // Waits for the destination, or with `wait` false only takes it when it is free (owns()).
        Guard(DestinationLocks& owner, std::string key, bool wait = true) : owner_(owner), key_(std::move(key)) {
            {
                std::lock_guard lock(owner_.mu_);
                entry_ = &owner_.entries_.try_emplace(key_).first->second;
                ++entry_->users;
            }
            if (wait) {
                entry_->mu.lock();
                owns_ = true;
            } else {
                owns_ = entry_->mu.try_lock();
            }
        }
        ~Guard() {
            if (owns_) entry_->mu.unlock();
            std::lock_guard lock(owner_.mu_);
            if (--entry_->users == 0) owner_.entries_.erase(key_);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool owns() const { return owns_; }

    private:
        DestinationLocks& owner_;
        std::string key_;
        Entry* entry_ = nullptr;
        bool owns_ = false;
    };

private:
    friend class Guard;
    std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;  // nodes stay put while others are added
};

// Lives until the process ends: a download may still run on a background task while it exits.
DestinationLocks& destinationLocks() {
    static auto* locks = new DestinationLocks();
    return *locks;
}

// ---- the player's stop ----

std::atomic<bool> stopped{false};

core::Result<void> unlessStopped() {
    if (stopped.load(std::memory_order_relaxed))
        return std::unexpected(core::Error("загрузка остановлена", core::ErrorKind::Cancelled));
    return {};
}

// ---- the temporary file ----

// The bytes gathered before one write to disk. One buffer per thread, made on first use, so a
// download allocates nothing per piece of the body.
constexpr size_t kWriteBuffer = 512 * 1024;

char* writeBuffer() {
#ifdef _WIN32
    // MinGW frees a thread's TLS before it runs the destructors of its thread_local objects: only
    // a plain array is safe there (it is still made on first use and freed with the thread).
    static thread_local char buffer[kWriteBuffer];
    return buffer;
#else
    thread_local std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    return buffer.get();
#endif
}

// Receives a download's answer: opens "dest.part" when the answer is a 200, writes the body
// through a large buffer and hashes it on the way. Unless kept, the file is deleted when the sink
// goes, so a failed download leaves nothing behind.
class PartFile final : public BodySink {
public:
    PartFile(std::string path, std::string url, int64_t limit, bool plain, const ReceivedBytes* received = nullptr)
        : path_(std::move(path)), url_(std::move(url)), sha1_(core::HashKind::Sha1), limit_(limit), plain_(plain),
          received_(received) {}
    ~PartFile() override {
        if (file_.isOpen()) (void)file_.close();
        if (created_ && !kept_) (void)core::removeFile(path_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    core::Result<bool> start(int status) override {
        answered_ = true;
        if (status != 200) return false;
        file_ = TRY(core::OutFile::create(path_, 0666));
        created_ = true;
        buffer_ = writeBuffer();
        return true;
    }

    core::Result<void> write(std::string_view data) override {
        TRY(unlessStopped());
        // The decoded bytes count: a small compressed answer can unpack to any size.
        if (static_cast<int64_t>(data.size()) > limit_ - total_)
            return core::fail("{}: файл больше, чем обещано ({} байт)", url_, limit_);
        auto r = store(data);
        total_ += static_cast<int64_t>(data.size());
        if (r && received_ && *received_) (*received_)(total_);
        return r;
    }

    bool plainBody() const override { return plain_; }

    // Writes what is left, brings the file to the disk (with `wait` false: starts to) and closes
    // it. Only a file on the disk may be renamed into place.
    core::Result<void> finish(bool wait) {
        TRY(flush());
        TRY(wait ? file_.flushToDisk() : file_.startFlushToDisk());
        return file_.close();
    }

    // The file stays on disk after the sink is gone.
    void keep() { kept_ = true; }

    std::string digest() { return sha1_.hexDigest(); }
    const std::string& path() const { return path_; }
    // start() ran: the final answer's headers were in.
    bool answered() const { return answered_; }

private:
    // Hashes the piece and writes it through the buffer.
    core::Result<void> store(std::string_view data) {
        sha1_.update(data);
        if (used_ + data.size() <= kWriteBuffer) {
            std::memcpy(buffer_ + used_, data.data(), data.size());
            used_ += data.size();
            return {};
        }
        TRY(flush());
        if (data.size() >= kWriteBuffer) return file_.write(data);
        std::memcpy(buffer_, data.data(), data.size());
        used_ = data.size();
        return {};
    }

    core::Result<void> flush() {
        if (used_ == 0) return {};
        auto r = file_.write(std::string_view(buffer_, used_));
        used_ = 0;
        return r;
    }

    std::string path_;
    std::string url_;
    core::Hasher sha1_;
    int64_t limit_;
    bool plain_;
    core::OutFile file_;
    char* buffer_ = nullptr;
    size_t used_ = 0;
    bool answered_ = false;
    bool created_ = false;
    bool kept_ = false;
    const ReceivedBytes* received_ = nullptr;
    int64_t total_ = 0;
};

// Collects the body of a 200 answer, up to `limit` bytes, and drops any other.
class MemorySink final : public BodySink {
public:
    MemorySink(std::string& out, std::string_view url, size_t limit = kMaxInMemory) : body_(out, limit, url) {}
    core::Result<bool> start(int status) override { return status == 200; }
    core::Result<void> write(std::string_view data) override {
        TRY(unlessStopped());
        return body_.write(data);
    }

private:
    StringSink body_;
};

// ---- the hand-over between downloadAll and its workers ----
//
// Without buffering: offer() returns only once a worker has taken the task, or once the stop
// signal is up, whichever comes first.
class HandOver {
public:
    // true when a worker took the task, false when the stop signal came first (the task is then
    // withdrawn). After the stop signal nothing is handed out.
    bool offer(const downloadTask& task) {
        std::unique_lock lock(mu_);
        if (stopped_) return false;
        offered_ = &task;
        takers_.notify_one();
        offerer_.wait(lock, [&] { return offered_ == nullptr || stopped_; });
        if (offered_ == nullptr) return true;
        offered_ = nullptr;
        return false;
    }

    // The next task, or null once the hand-over is closed.
    const downloadTask* take() {
        std::unique_lock lock(mu_);
        takers_.wait(lock, [&] { return offered_ != nullptr || closed_; });
        const downloadTask* task = offered_;
        offered_ = nullptr;
        if (task) offerer_.notify_one();
        return task;
    }

    void stop() {
        std::lock_guard lock(mu_);
        stopped_ = true;
        offerer_.notify_all();
    }

    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        takers_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable takers_;
    std::condition_variable offerer_;
    const downloadTask* offered_ = nullptr;
    bool stopped_ = false;
    bool closed_ = false;
};

}  // namespace

namespace {

// Never destroyed: a download may still run on a background task while the process exits.
HttpClient& theDownloadClient() {
    static auto* client = new HttpClient(kDownloadTimeout);
    return *client;
}

}  // namespace

const HttpClient& downloadClient() { return theDownloadClient(); }

void setDownloadStallLimit(StallLimit stall) { theDownloadClient().setStallLimit(stall); }

void stopDownloads() { stopped.store(true); }
void allowDownloads() { stopped.store(false); }
bool downloadsStopped() { return stopped.load(); }

core::Result<std::string> fetchBytes(const std::string& url) { return fetchBytes(url, kMaxInMemory); }

core::Result<std::string> fetchBytes(const std::string& url, size_t limit) {
    return guarded([&]() -> core::Result<std::string> {
        TRY(unlessStopped());
        std::string body;
        MemorySink sink(body, url, std::min(limit, kMaxInMemory));
        const int status = TRY(downloadClient().get(url, sink));
        // The status travels as the error's code: a caller can tell a server that is down (5xx)
        // from one that answers that the thing is not there.
        if (status != 200)
            return std::unexpected(core::Error(fmt::format("{}: ответ {}", url, status), core::ErrorKind::Network, status));
        return body;
    });
}

core::Result<void> downloadFile(const std::string& url, const std::string& dest, const std::string& sha1) {
    return downloadFile(url, dest, sha1, ReceivedBytes{});
}

namespace {

// How a verified ".part" file takes its final name: at once, flushed to the disk and renamed; or
// later, left closed with its content on its way to the disk, for commitParts.
enum class Commit { Now, Later };

// downloadFile under the destination's lock, which the caller holds. Gives the ".part" file's path
// when it is left for later, else the empty text (nothing to do, or done).
core::Result<std::string> fetchLocked(const std::string& url, const std::string& dest, const std::string& sha1,
                                      const ReceivedBytes& received, int64_t size, Commit commit) {
    TRY(unlessStopped());
    // A folder where the file goes would fail this download at every run (and would pass for the
    // file where no checksum is asked for): it is moved aside with what it holds.
    if (auto moved = TRY(core::moveAsideIf(dest, core::EntryKind::Folder)); !moved.empty()) core::logWrite(moved);

    // Nothing to do when the file is there and acceptable; no request is made. A file is never
    // taken for being there alone: a power cut can leave a name with no content behind.
    if (sha1.empty()) {
        if (auto stamp = core::fileStamp(dest); stamp && (size > 0 ? stamp->size == size : stamp->size > 0))
            return std::string();
    } else if (core::sha1File(dest) == sha1) {
        return std::string();
    }

    TRY(core::makeDirs(core::dirName(dest)));
    // A folder under the temporary file's name would fail this download at every run.
    if (auto moved = TRY(core::moveAsideIf(dest + ".part", core::EntryKind::Folder)); !moved.empty())
        core::logWrite(moved);

    PartFile part(dest + ".part", url, size > 0 ? size : kMaxDownload, !sha1.empty(), &received);
    auto status = downloadClient().get(url, part);
    if (!status) {
        // No answer at all gets the URL, once: a transfer error that the client already put the
        // address in front of (a stall) stays as it is. So does a broken body or a failing file,
        // which come only after the answer.
        const core::Error& e = status.error();
        const bool named = e.kind() == core::ErrorKind::Network && e.cause() != nullptr;
        if (!part.answered() && !named) return std::unexpected(core::Error::wrap(url, std::move(status.error())));
        return std::unexpected(std::move(status.error()));
    }
    if (*status != 200) return core::fail("{}: ответ {}", url, *status);

    TRY(part.finish(commit == Commit::Now));
    if (!sha1.empty() && part.digest() != sha1) return core::fail("{}: контрольная сумма не совпала", core::baseName(dest));

    if (commit == Commit::Later) {
        part.keep();
        return part.path();
    }
    // A rename that fails leaves nothing behind either: the sink removes the ".part" file.
    TRY(core::renameFile(part.path(), dest));
    part.keep();
    return std::string();
}

// A verified download waiting for its rename, with its destination's lock.
struct PendingPart {
    std::unique_ptr<DestinationLocks::Guard> lock;
    std::string part;
    std::string dest;
};

// Brings every pending file to the disk and then renames it into place, in order. Flushed one after
// the other once their content is already on its way, the files share the file system's journal
// commits: a whole batch costs about one. After the first failure the remaining ".part" files are
// removed; that failure is returned. The list is empty afterwards and the locks released.
core::Result<void> commitParts(std::vector<PendingPart>& pending) {
    std::optional<core::Error> failure;
    for (auto& p : pending) {
        if (!failure) {
            auto r = core::flushFile(p.part);
            if (r) r = core::renameFile(p.part, p.dest);
            if (r) continue;
            failure = std::move(r.error());
        }
        (void)core::removeFile(p.part);
    }
    pending.clear();
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

// How many verified downloads one worker keeps before it renames them.
constexpr size_t kCommitBatch = 32;

}  // namespace

core::Result<void> downloadFile(const std::string& url, const std::string& dest, const std::string& sha1,
                                const ReceivedBytes& received, int64_t size) {
    return guarded([&]() -> core::Result<void> {
        TRY(unlessStopped());
        DestinationLocks::Guard busy(destinationLocks(), core::cleanPath(dest));
        TRY(fetchLocked(url, dest, sha1, received, size, Commit::Now));
        return {};
    });
}

namespace {

}  // namespace

std::string timeLeft(int64_t bytesLeft, double bytesPerSecond) {
    if (bytesPerSecond < 1 || bytesLeft <= 0) return {};
    const auto seconds = static_cast<int64_t>(std::ceil(static_cast<double>(bytesLeft) / bytesPerSecond));
    if (seconds < 60) return fmt::format(" · осталось {}\u00a0с", seconds);
    return fmt::format(" · осталось {}\u00a0мин", (seconds + 59) / 60);
}

core::Result<void> downloadAll(std::span<const downloadTask> tasks, std::string_view label, core::Notifier& notifier) {
    if (tasks.empty()) return {};
    return guarded([&]() -> core::Result<void> {
        const auto total = static_cast<int64_t>(tasks.size());
        std::atomic<int64_t> completed{0};
        std::atomic<int64_t> fetched{0};  // files that had to come from the server
        // Bytes, where the list tells the sizes: those that arrived, and the whole of every file
        // that is done (also one that was in place already).
        int64_t totalBytes = 0;
        for (const auto& t : tasks) totalBytes += std::max<int64_t>(t.Size, 0);
        std::atomic<int64_t> bytes{0};
        std::once_flag firstFailure;
        std::optional<core::Error> failure;
        HandOver handOver;

        std::jthread reporter([&](std::stop_token stop) {
            std::mutex mu;
            std::condition_variable_any tick;
            std::unique_lock lock(mu);
            auto next = std::chrono::steady_clock::now();
            const auto start = next;
            for (;;) {
                next += kProgressInterval;
                tick.wait_until(lock, stop, next, [] { return false; });
                if (stop.stop_requested()) return;
                const int64_t done = completed.load(std::memory_order_relaxed);
                try {
                    if (totalBytes > 0) {
                        const int64_t got = std::min(bytes.load(std::memory_order_relaxed), totalBytes);
                        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        const double speed = seconds > 0 ? static_cast<double>(got) / seconds : 0;
                        notifier.status(fmt::format("{}: {} из {} · {}{}", label, done, total,
                                                    receivedText(got, totalBytes, speed), timeLeft(totalBytes - got, speed)));
                        notifier.progress(got, totalBytes);
                    } else {
                        notifier.status(fmt::format("{}: {} из {}", label, done, total));
                        notifier.progress(done, total);
                    }
                } catch (...) {
                    // A report that cannot be made is skipped; the downloads go on.
                }
                // A slow notifier skips ticks rather than catching up with a burst.
                if (auto now = std::chrono::steady_clock::now(); next < now) next = now;
            }
        });

        {
            std::vector<std::jthread> workers;
            workers.reserve(kDownloadWorkers);
            auto fail = [&](core::Error e) {
                std::call_once(firstFailure, [&] {
                    failure = std::move(e);
                    handOver.stop();
                });
            };
            // Each worker renames its verified files in batches, after bringing them to the disk
            // (commitParts), and holds their destinations' locks until then. It never waits for a
            // destination while it holds others: it commits its batch first, so no two workers (or
            // two lists) can wait for each other.
            auto work = [&] {
                std::vector<PendingPart> pending;
                auto result = guarded([&]() -> core::Result<void> {
                    while (const downloadTask* task = handOver.take()) {
                        const std::string key = core::cleanPath(task->Dest);
                        auto lock = std::make_unique<DestinationLocks::Guard>(destinationLocks(), key, false);
                        if (!lock->owns()) {
                            lock.reset();
                            TRY(commitParts(pending));
                            lock = std::make_unique<DestinationLocks::Guard>(destinationLocks(), key);
                        }
                        int64_t told = 0;
                        auto r = fetchLocked(
                            task->URL, task->Dest, task->SHA1,
                            [&](int64_t received) {
                                bytes.fetch_add(received - told, std::memory_order_relaxed);
                                told = received;
                            },
                            task->Size, Commit::Later);
                        if (!r) {
                            bytes.fetch_sub(told, std::memory_order_relaxed);
                            return std::unexpected(std::move(r.error()));
                        }
                        // The whole file counts once it is done, however much of it came now.
                        bytes.fetch_add(std::max<int64_t>(task->Size, 0) - told, std::memory_order_relaxed);
                        completed.fetch_add(1, std::memory_order_relaxed);
                        if (r->empty()) continue;
                        fetched.fetch_add(1, std::memory_order_relaxed);
                        pending.push_back({std::move(lock), std::move(*r), task->Dest});
                        if (pending.size() >= kCommitBatch) TRY(commitParts(pending));
                    }
                    return {};
                });
                // What this worker verified before a failure still takes its place.
                auto committed = commitParts(pending);
                if (!result) fail(std::move(result.error()));
                else if (!committed) fail(std::move(committed.error()));
            };
            // On every way out of this block the workers are released before they are joined.
            struct Release {
                HandOver& handOver;
                ~Release() {
                    handOver.stop();
                    handOver.close();
                }
            } release{handOver};
            try {
                for (int i = 0; i < kDownloadWorkers; ++i) workers.emplace_back(work);
            } catch (const std::system_error& e) {
                std::call_once(firstFailure, [&] {
                    failure = core::Error(fmt::format("не удалось запустить поток загрузки: {}", e.what()));
                    handOver.stop();
                });
            }
            for (const auto& task : tasks) {
                if (!handOver.offer(task)) break;
            }
            handOver.close();
            // Leaving the block joins the workers (declared first, destroyed last): downloads
            // already running finish first.
        }
        reporter.request_stop();
        reporter.join();

        // A full disk tells how much of the list was still to come.
        if (failure && totalBytes > 0 && core::noRoom(*failure))
            return std::unexpected(std::move(*failure).withRoomNeeded(totalBytes - std::min(bytes.load(), totalBytes)));
        if (failure) return std::unexpected(std::move(*failure));
        notifier.status(fmt::format("{}: готово", label));
        if (totalBytes > 0) notifier.progress(totalBytes, totalBytes);
        else notifier.progress(total, total);
        notifier.checked(total, fetched.load());
        return {};
    });
}

namespace {

// MiB with one decimal and a decimal comma; "45" rather than "45,0".
std::string mebibytes(double bytes) {
    std::string text = fmt::format("{:.1f}", bytes / (1024.0 * 1024.0));
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
}

}  // namespace

std::string receivedText(int64_t received, int64_t expected, double bytesPerSecond) {
    std::string speed = bytesPerSecond >= 1024.0 * 1024.0
                            ? mebibytes(bytesPerSecond) + "\u00a0МБ/с"
                            : fmt::format("{}\u00a0КБ/с", static_cast<int64_t>(std::max(bytesPerSecond, 0.0) / 1024.0));
    if (expected < 1) return fmt::format("{}\u00a0МБ · {}", mebibytes(static_cast<double>(received)), speed);
    return fmt::format("{} из {}\u00a0МБ · {}", mebibytes(static_cast<double>(received)),
                       mebibytes(static_cast<double>(std::max(expected, received))), speed);
}

ByteReporter::ByteReporter(core::Notifier& notifier, std::string label, int64_t expected)
    : notifier_(notifier), label_(std::move(label)), expected_(expected) {}

void ByteReporter::operator()(int64_t received) {
    const auto now = std::chrono::steady_clock::now();
    // The clock starts with the first piece of the body: the speed leaves the connection's set-up
    // out, and a file that arrives in one piece shows nothing.
    if (!started_) {
        started_ = true;
        start_ = now;
        first_ = received;
        next_ = now + kProgressInterval;
        return;
    }
    if (now < next_) return;
    next_ = now + kProgressInterval;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double speed = seconds > 0 ? static_cast<double>(received - first_) / seconds : 0;
    try {
        notifier_.status(fmt::format("{} {}{}", label_, receivedText(received, expected_, speed),
                                     expected_ >= 1 ? timeLeft(std::max(expected_, received) - received, speed) : ""));
        if (expected_ >= 1) {
            notifier_.progress(received, std::max(expected_, received));
            shown_ = true;
        }
    } catch (...) {
        // A report that cannot be made is skipped; the download goes on.
    }
}

ReceivedBytes ByteReporter::callback() {
    return [this](int64_t received) { (*this)(received); };
}

void ByteReporter::finish() {
    if (!shown_) return;
    shown_ = false;
    try {
        notifier_.progress(0, 1);
    } catch (...) {
    }
}

}  // namespace net
