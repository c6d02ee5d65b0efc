// What a game run left in the game folder, read once it has ended: the crash reports and the JVM's
// error files it wrote, and the game's own log. The JVM writes its whole command line into its
// error file, access token included, and players post these files: each one is rewritten with
// every secret masked before the launcher names, opens or copies it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace launch {

struct leftBehind {
    std::vector<std::string> reports, jvmErrors;  // their texts, masked
    std::string latestLog;
    std::string crashReport;  // the path of the newest crash report, empty when none can be offered
    std::string jvmError;     // the path of the newest JVM error file, the same way
};

// Masks the `secrets` (empty ones are ignored), every secret the log knows, and every value after
// a token or password option or key ("--accessToken X", "\"accessToken\":\"X\"", "password=X").
void maskSecrets(std::string& text, const std::vector<std::string>& secrets);

// What the run that started at `since` (nanoseconds since 1970) left in the game folder `game`.
// A crash report or error file that holds a secret is rewritten masked (owner-only); one that
// cannot be is neither offered nor read, and `tell` gets a line that says why.
leftBehind collectLeftBehind(const std::string& game, int64_t since, const std::vector<std::string>& secrets,
                             const std::function<void(std::string_view)>& tell);

}  // namespace launch
