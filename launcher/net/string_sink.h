// The body sink of the clients' in-memory requests, shared by both systems' HTTP clients.
// Internal to launcher/net.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "launcher/net/http.h"

namespace net {

// Collects the whole body, up to a limit.
class StringSink final : public BodySink {
public:
    explicit StringSink(std::string& out, size_t limit = std::numeric_limits<size_t>::max()) : out_(out), limit_(limit) {}
    core::Result<bool> start(int) override { return true; }
    core::Result<void> write(std::string_view data) override {
        if (data.size() > limit_ - out_.size()) return core::fail("ответ сервера длиннее {} байт", limit_);
        out_.append(data);
        return {};
    }

private:
    std::string& out_;
    size_t limit_;
};

}  // namespace net
