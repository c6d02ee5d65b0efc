// The player's face: the skin named by the account server's profile, fetched only from a host the
// server allows for skins or from the site itself, and handed to the page as a data: address.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace app {

// The account server's metadata at its root: the hosts skins may come from.
struct authMeta {
    std::vector<std::string> SkinDomains;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("skinDomains", &authMeta::SkinDomains)}; }
};

// The most of a skin that is read.
inline constexpr size_t kSkinLimit = 64 << 10;

// The skin's address in a profile answer: its "textures" property holds Base64 JSON whose
// textures.SKIN.url names it. Nothing when the profile has none; an error when it does not decode.
core::Result<std::optional<std::string>> skinAddress(std::string_view profile);

// Whether a skin at `url` may be fetched: http or https, and its host one that `domains` lists (a
// name with a leading dot stands for every host below it, "." + "example.com" matching
// "skins.example.com" but not "example.com" itself; any other name only for itself) or the host
// of `site`.
bool skinAllowed(std::string_view url, const std::vector<std::string>& domains, std::string_view site);

// A PNG by its signature.
bool isPng(std::string_view data);

// The profile id without its dashes, as the session server's address takes it.
std::string undashed(std::string_view id);

}  // namespace app
