// How long-running work reports to whoever shows it (the window, a test, a command-line tool).
// Implementations must accept calls from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

class Notifier {
public:
    virtual ~Notifier() = default;
    // The one-line status text; empty clears it.
    virtual void status(std::string_view text) = 0;
    // One line for the player's log.
    virtual void logLine(std::string_view line) = 0;
    // Progress of the current group of work: `done` of `total`.
    virtual void progress(int64_t done, int64_t total) = 0;
    // The one muted line under a failure that says why it failed; empty clears it.
    virtual void cause(std::string_view) {}
    // The preparation has come to step `n` of `total` (1-based).
    virtual void step(int, int) {}
    // Work whose amount cannot be told is under way: a moving bar until the next progress.
    virtual void unmeasured() {}
    // An update of the pack to `version` came with this text of what is new (from outside: the
    // receiver makes it plain).
    virtual void changelog(std::string_view, std::string_view) {}
    // `files` files were checked by their content, `mended` of them downloaded again.
    virtual void checked(int64_t, int64_t) {}
};

// Reports nowhere.
class NullNotifier final : public Notifier {
public:
    void status(std::string_view) override {}
    void logLine(std::string_view) override {}
    void progress(int64_t, int64_t) override {}
};

}  // namespace core
