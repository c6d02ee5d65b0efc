// Error values of the launcher: a text for the player or the log, and the cause it wraps.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace core {

// What kind of failure an error is, for the callers that decide by it; the text is what the
// player or the log reads.
enum class ErrorKind {
    Other,      // nothing more specific
    System,     // a system call failed; Error::code() holds its errno or Windows error code
    Network,    // a transfer failed, stalled or brought an answer that cannot be used; code() holds the
                // HTTP library's code (curl's on Linux, WinHTTP's on Windows) when it failed, the
                // HTTP status of an answer that is not a success, else 0
    Damaged,    // input that does not decode or does not verify
    Refused,    // the launcher refuses on purpose: a rule, a limit, a state that forbids it
    Cancelled,  // stopped before its end by the player or by the launcher's shutdown
    NotStarted, // a program could not be started: its file, its name or its working folder; code() as System
    InUse,      // another launcher holds it (the data folder's lock)
};

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string text, ErrorKind kind = ErrorKind::Other, int code = 0)
        : text_(std::move(text)), kind_(kind), code_(code) {}

    // "prefix: cause", keeping the cause reachable through cause(); of the cause's kind and code.
    static Error wrap(std::string_view prefix, Error cause);
    // `text` in place of the cause's (told to the player), keeping the cause reachable through
    // cause(); of the cause's kind and code.
    static Error retold(std::string text, Error cause);
    // An errno for an operation on a path, e.g. "открытие /x: файл или папка не найдены"; the
    // system's own text is kept as the detail.
    static Error fromErrno(std::string_view op, std::string_view path, int err);
    // A failure that the HTTP library or the system reported with `code` and its own `ownText`:
    // the text is the Russian cause when there is one for the code (see causeText), and the own
    // text is kept as the detail; otherwise the own text is the text.
    static Error fromLibrary(ErrorKind kind, int code, std::string ownText);

    const std::string& text() const noexcept { return text_; }
    ErrorKind kind() const noexcept { return kind_; }
    // The system's error code of a System (or NotStarted) error, else 0.
    int code() const noexcept { return code_; }
    const Error* cause() const noexcept { return cause_.get(); }
    // The library's or the system's own words for the failure, for the log only; empty when the
    // text says it all.
    const std::string& detail() const noexcept { return detail_; }
    Error withDetail(std::string detail) &&;
    // The same error of another kind (its text, code, detail and cause kept).
    Error withKind(ErrorKind kind) const;
    // How many more bytes the work that failed for want of room needed, where it knows: a full
    // disk's advice tells it. 0 when unknown; a wrap keeps its cause's.
    int64_t roomNeeded() const noexcept { return roomNeeded_; }
    Error withRoomNeeded(int64_t bytes) &&;
    // The text followed by the first detail in the chain in parentheses, as the log file keeps it.
    std::string logText() const;
    // The innermost error of the chain.
    const Error& root() const noexcept;

private:
    std::string text_;
    ErrorKind kind_ = ErrorKind::Other;
    int code_ = 0;
    int64_t roomNeeded_ = 0;
    std::string detail_;
    std::shared_ptr<const Error> cause_;
};

// The operating system's text for an errno value.
std::string errnoText(int err);

// A value or the error that kept it from being made. A class of its own rather than an alias of
// std::expected only so that a result dropped without a look is a compile warning: whoever means
// to ignore one writes (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    Result() = default;
    // From a plain expected of the same kind, as the standard's own operations give back.
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}
};

// Convenience: an unexpected error with a formatted text.
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// An unexpected error of a kind with a formatted text.
template <class... Args>
std::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...), kind));
}

}  // namespace core

template <>
struct fmt::formatter<core::Error> : fmt::formatter<std::string_view> {
    auto format(const core::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};

// Yields the value of an expression that gives a core::Result, or returns its error at once from
// the enclosing function (which may return a Result of any type). A statement expression, which
// both compilers of this project support; for a Result<void> it yields nothing.
#define TRY(...)                                                           \
    ({                                                                     \
        auto&& try_result_ = (__VA_ARGS__);                                \
        if (!try_result_) [[unlikely]]                                     \
            return ::std::unexpected(::std::move(try_result_).error());    \
        ::std::move(try_result_).value();                                  \
    })
