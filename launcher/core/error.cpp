#include "launcher/core/error.h"

#include "launcher/core/cause.h"

namespace core {

Error Error::wrap(std::string_view prefix, Error cause) {
    Error e(fmt::format("{}: {}", prefix, cause.text()), cause.kind_, cause.code_);
    e.roomNeeded_ = cause.roomNeeded_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::retold(std::string text, Error cause) {
    Error e(std::move(text), cause.kind_, cause.code_);
    e.roomNeeded_ = cause.roomNeeded_;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::fromErrno(std::string_view op, std::string_view path, int err) {
    Error cause = fromLibrary(ErrorKind::System, err, errnoText(err));
    std::string_view what = operationText(op);
    std::string text = path.empty() ? fmt::format("{}: {}", what, cause.text_) : fmt::format("{} {}: {}", what, path, cause.text_);
    return Error(std::move(text), ErrorKind::System, err).withDetail(std::move(cause.detail_));
}

Error Error::fromLibrary(ErrorKind kind, int code, std::string ownText) {
    std::string_view cause = causeText(kind, code);
    if (cause.empty()) return Error(std::move(ownText), kind, code);
    return Error(std::string(cause), kind, code).withDetail(std::move(ownText));
}

Error Error::withDetail(std::string detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
}

Error Error::withRoomNeeded(int64_t bytes) && {
    roomNeeded_ = bytes > 0 ? bytes : 0;
    return std::move(*this);
}

Error Error::withKind(ErrorKind kind) const {
    Error e = *this;
    e.kind_ = kind;
    return e;
}

std::string Error::logText() const {
    for (const Error* e = this; e; e = e->cause_.get())
        if (!e->detail_.empty()) return fmt::format("{} ({})", text_, e->detail_);
    return text_;
}

const Error& Error::root() const noexcept {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

}  // namespace core
