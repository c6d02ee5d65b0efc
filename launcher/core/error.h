// Error values of the launcher: a text for the player or the log, and the cause it wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace core {

class Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    // "prefix: cause", keeping the cause reachable through cause().
    static Error wrap(std::string_view prefix, Error cause);
    // The text of the current errno for an operation on a path, e.g. "open /x: No such file or directory".
    static Error fromErrno(std::string_view op, std::string_view path, int err);

    const std::string& text() const noexcept { return text_; }
    const Error* cause() const noexcept { return cause_.get(); }
    // The innermost error of the chain.
    const Error& root() const noexcept;

private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
};

// The operating system's text for an errno value.
std::string errnoText(int err);

template <class T>
using Result = std::expected<T, Error>;

// Convenience: an unexpected error with a formatted text.
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace core

template <>
struct fmt::formatter<core::Error> : fmt::formatter<std::string_view> {
    auto format(const core::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
