#include "launcher/launch/tail.h"

#include <algorithm>
#include <memory>

namespace launch {

void tailBuffer::add(std::string line) {
    std::lock_guard lock(mu);
    kept.push_back(std::move(line));
    while (kept.size() > limit) kept.pop_front();
}

std::vector<std::string> tailBuffer::lines() const {
    std::lock_guard lock(mu);
    return {kept.begin(), kept.end()};
}

LineSplitter::LineSplitter(std::function<void(std::string)> onLine, std::size_t limit)
    : onLine_(std::move(onLine)), limit_(limit) {
    pending_.reserve(std::min(lineBufferStart, limit_));
}

void LineSplitter::deliver() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    onLine_(pending_);
    pending_.clear();  // keeps the buffer's capacity for the next line
    cutting_ = false;
}

void LineSplitter::feed(std::string_view data) {
    while (!data.empty()) {
        auto nl = data.find('\n');
        std::string_view piece = data.substr(0, nl);
        if (!cutting_) {
            pending_.append(piece.substr(0, limit_ - pending_.size()));
            cutting_ = pending_.size() >= limit_;
        }
        if (nl == std::string_view::npos) return;
        deliver();
        data.remove_prefix(nl + 1);
    }
}

void LineSplitter::finish() {
    if (!pending_.empty()) deliver();
}

core::Result<void> readLines(core::ReadPipe& in, const std::function<void(std::string)>& onLine) {
    LineSplitter lines(onLine);
    auto buf = std::make_unique<char[]>(lineBufferStart);
    for (;;) {
        auto n = in.read(buf.get(), lineBufferStart);
        if (!n) {
            lines.finish();
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        lines.feed({buf.get(), *n});
    }
    lines.finish();
    return {};
}

}  // namespace launch
