#include "launcher/app/state.h"

namespace app {

State::State(config::Location location) : location_(std::move(location)) {}

config::Paths State::paths() const {
    std::lock_guard lock(mu_);
    return paths_;
}

config::Location State::location() const {
    std::lock_guard lock(mu_);
    return location_;
}

config::Settings State::settings() const {
    std::lock_guard lock(mu_);
    return settings_;
}

State::Snapshot State::snapshot() const {
    std::lock_guard lock(mu_);
    return {paths_, location_, settings_};
}

void State::useFolder(config::Paths paths, const std::string& root, config::Settings settings) {
    std::lock_guard lock(mu_);
    paths_ = std::move(paths);
    location_.Root = root;
    location_.Kind = root == location_.Portable ? "portable" : root == location_.User ? "user" : "custom";
    if (location_.Kind == "custom") location_.Custom = root;
    location_.Missing.clear();
    location_.Chosen = true;
    location_.Problem.clear();
    settings_ = std::move(settings);
}

void State::refuseFolder(const std::string& root, std::string problem) {
    std::lock_guard lock(mu_);
    location_.Chosen = false;
    location_.Problem = std::move(problem);
    const bool portable = root == location_.Portable;
    location_.Root = portable ? location_.User : location_.Portable;
    location_.Kind = portable ? "user" : "portable";
}

bool State::busy() const {
    std::lock_guard lock(mu_);
    return busy_;
}

void State::setBusy(bool busy) {
    std::lock_guard lock(mu_);
    busy_ = busy;
}

bool State::claimBusy() {
    std::lock_guard lock(mu_);
    if (busy_) return false;
    busy_ = true;
    return true;
}

State::Claim State::claimIdle() {
    std::lock_guard lock(mu_);
    if (busy_) return Claim::Busy;
    if (game_ != nullptr || earlierGame_ != 0) return Claim::Playing;
    if (!location_.Chosen) return Claim::NoFolder;
    busy_ = true;
    return Claim::Claimed;
}

bool State::playing() const {
    std::lock_guard lock(mu_);
    return game_ != nullptr || earlierGame_ != 0;
}

std::int64_t State::earlierGame() const {
    std::lock_guard lock(mu_);
    return earlierGame_;
}

void State::setEarlierGame(std::int64_t pid) {
    std::lock_guard lock(mu_);
    earlierGame_ = pid;
}

std::shared_ptr<core::Process> State::game() const {
    std::lock_guard lock(mu_);
    return game_;
}

bool State::runs(int64_t pid) const {
    std::lock_guard lock(mu_);
    return game_ && game_->pid() == pid;
}

void State::setGame(std::shared_ptr<core::Process> game) {
    std::lock_guard lock(mu_);
    game_ = std::move(game);
}

core::Result<void> refusal(State::Claim claim) {
    switch (claim) {
        case State::Claim::Claimed: return {};
        case State::Claim::Busy: return core::fail(core::ErrorKind::Refused, "дождитесь окончания загрузки");
        case State::Claim::Playing: return core::fail(core::ErrorKind::Refused, "сначала закройте игру");
        case State::Claim::NoFolder: return core::fail(core::ErrorKind::Refused, "папка ещё не выбрана");
    }
    return {};
}

}  // namespace app
