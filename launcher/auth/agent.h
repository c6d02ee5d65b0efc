// The authentication agent: authlib-injector, the Java agent that points the game's session calls
// at the project's authentication server. It is kept as one file in the root of the data folder.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/core/notifier.h"

namespace auth {

inline constexpr std::string_view kAgentFileName = "authlib-injector.jar";

// What the distribution service's "/artifact/latest.json" says about the latest jar; every other
// key of the answer is ignored.
struct agentMeta {
    struct checksums {
        std::string SHA256;  // lowercase hexadecimal, as published
        static constexpr auto jsonFields() { return std::tuple{core::json::field("sha256", &checksums::SHA256)}; }
    };
    std::string DownloadURL;
    checksums Checksums;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("download_url", &agentMeta::DownloadURL),
                          core::json::field("checksums", &agentMeta::Checksums)};
    }
};

// `root` (the data folder) joined with "authlib-injector.jar": the file that the game loads with
// "-javaagent:".
std::string agentPath(const std::string& root);

// Makes sure the agent is in the data folder. Anything already at agentPath(root) counts as
// present and is left alone. Otherwise shows "Скачиваю модуль авторизации…", asks the distribution
// service (config::endpoints().authlib) for the latest jar and its SHA-256, downloads the jar next
// to its final place and moves it there only when its SHA-256 matches; a jar that does not match is
// removed and the step fails.
//
// Errors: "не удалось получить authlib-injector: …" when the metadata cannot be fetched or decoded
// or publishes no SHA-256; the download engine's error unchanged; "authlib-injector.jar:
// контрольная сумма не совпала" for a jar that is not the published one.
// With `verify` a present agent is checked against the published SHA-256 too and replaced by the
// published jar when it differs (told to the notifier's checked()).
core::Result<void> ensureAuthlibInjector(const std::string& root, core::Notifier& notifier, bool verify = false);

}  // namespace auth
