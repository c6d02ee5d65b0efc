// What the page calls and the background tasks of the launcher share: the data folder in use, the
// player's settings, the busy flag and the running game. One lock guards all of it and is held only
// for each read or write itself, never across a file write, a network call, a wait or a call into
// the window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "launcher/config/location.h"
#include "launcher/core/error.h"
#include "launcher/core/process.h"

namespace app {

class State {
public:
    // A first start: no data folder in use, default settings.
    explicit State(config::Location location);

    // ---- the data folder and the settings ----
    // The folders of the data folder in use; every field empty while none is.
    config::Paths paths() const;
    config::Location location() const;
    config::Settings settings() const;
    // The three read in one step, so that they belong to the same data folder.
    struct Snapshot {
        config::Paths paths;
        config::Location location;
        config::Settings settings;
    };
    Snapshot snapshot() const;
    // Switches to the data folder `root`, laid out as `paths`, with the settings loaded from it.
    void useFolder(config::Paths paths, const std::string& root, config::Settings settings);
    // The folder `root` could not be taken into use, for `problem`: none is in use, the other
    // candidate is proposed, and the player is asked to choose.
    void refuseFolder(const std::string& root, std::string problem);
    // Changes the settings; `f` must only touch the record. Gives what `f` gives.
    template <class F>
    decltype(auto) updateSettings(F&& f) {
        std::lock_guard lock(mu_);
        return std::forward<F>(f)(settings_);
    }

    // ---- the busy flag: a preparation, a reinstall or a move of the data folder runs ----
    bool busy() const;
    void setBusy(bool busy);
    // Sets the busy flag when it was clear; false when it was already set.
    bool claimBusy();
    // Sets the busy flag when nothing runs, no game runs and a data folder is in use (checked in
    // this order); otherwise changes nothing and says which was in the way.
    enum class Claim { Claimed, Busy, Playing, NoFolder };
    Claim claimIdle();

    // ---- the running game ----
    bool playing() const;
    // The running game, null when none.
    std::shared_ptr<core::Process> game() const;
    // True while the game with this process id is the one running.
    bool runs(int64_t pid) const;
    void setGame(std::shared_ptr<core::Process> game);
    // A game an earlier launcher started that still runs (its process id; 0: none). It counts as
    // a running game for playing() and claimIdle().
    std::int64_t earlierGame() const;
    void setEarlierGame(std::int64_t pid);

private:
    mutable std::mutex mu_;  // guards everything below
    config::Paths paths_;
    config::Location location_;
    config::Settings settings_;
    bool busy_ = false;
    std::shared_ptr<core::Process> game_;
    std::int64_t earlierGame_ = 0;
};

// Why a claim was refused, in the player's words (a Refused error); nothing when it was claimed.
core::Result<void> refusal(State::Claim claim);

}  // namespace app
