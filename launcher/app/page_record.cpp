#include "launcher/app/page_record.h"

#include <algorithm>
#include <array>

namespace app {

namespace {

// The page's functions whose latest call replaces every earlier one: each only sets what it shows
// from its argument, and nothing else in the page reads it back. Every other call is kept, in
// order (the log's lines, and the calls whose effects depend on what came before: the busy state
// clears the failure text, a failure text opens the footer, the state chooses the screen), so a
// page function added later is rebuilt without a word here; it comes here only when its latest
// call alone is enough.
constexpr std::array kLatestOnly = {
    std::string_view("setStatus"),
    std::string_view("setProgress"),
    std::string_view("setServer"),
    std::string_view("setNews"),
    std::string_view("setChangelog"),
    std::string_view("setFace"),
    std::string_view("setPack"),
};

}  // namespace

std::string_view PageRecord::function(std::string_view script) {
    constexpr std::string_view prefix = "window.";
    if (!script.starts_with(prefix)) return {};
    script.remove_prefix(prefix.size());
    size_t open = script.find('(');
    return open == std::string_view::npos ? std::string_view{} : script.substr(0, open);
}

void PageRecord::note(std::string script) {
    const std::string_view fn = function(script);
    const bool latestOnly = std::find(kLatestOnly.begin(), kLatestOnly.end(), fn) != kLatestOnly.end();
    std::string name(fn);
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(script));
    if (!latestOnly) return;
    auto it = latest_.find(name);
    if (it != latest_.end()) {
        calls_.erase(it->second);
        it->second = std::prev(calls_.end());
    } else {
        latest_.emplace(std::move(name), std::prev(calls_.end()));
    }
}

std::vector<std::string> PageRecord::replay() const {
    std::lock_guard lock(mu_);
    return {calls_.begin(), calls_.end()};
}

}  // namespace app
