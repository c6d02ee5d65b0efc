// The game's output: the last lines it wrote, and reading a stream as lines.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/process.h"

namespace launch {

// The last `limit` lines added, oldest first; safe to use from several threads.
class tailBuffer {
public:
    explicit tailBuffer(std::size_t limit) : limit(limit) {}

    // Appends the line, dropping the oldest so that at most `limit` remain.
    void add(std::string line);
    // A copy of the kept lines, oldest first.
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mu;
    const std::size_t limit;
    std::deque<std::string> kept;
};

// The line buffer of a reader: it starts at this size and grows up to the limit.
inline constexpr std::size_t lineBufferStart = 64 * 1024;
inline constexpr std::size_t kLineLimit = 1024 * 1024;

// Splits a byte stream, fed in pieces of any size, into lines. A line ends at a line feed; a
// carriage return right before it is removed; finish() delivers a last line without a line feed.
// A line longer than `limit` bytes is cut: its first `limit` bytes are delivered as the line and
// the rest up to its line feed is skipped (read, not kept), so one endless line can neither fill
// the memory nor push every other line out of a tail.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(std::string)> onLine, std::size_t limit = kLineLimit);

    void feed(std::string_view data);
    void finish();

private:
    void deliver();

    std::function<void(std::string)> onLine_;
    std::size_t limit_;
    std::string pending_;
    bool cutting_ = false;  // the current line reached the limit; the rest of it is skipped
};

// Reads the pipe to its end, handing each line to `onLine` (see LineSplitter). A read error ends
// the reading; the line begun before it is still delivered.
core::Result<void> readLines(core::ReadPipe& in, const std::function<void(std::string)>& onLine);

}  // namespace launch
