/*
 * Turns the signed-in player's profile into a picture for the page. refreshFace hands loadFace to
 * a background task, which fetches the profile, has skinAddress dig the skin's address out of it,
 * and then takes the image from the disk cache or the network. A download happens only after
 * skinAllowed accepts the address, and only bytes that pass isPng are cached or shown. Each run
 * ends in one window.setFace call, with an empty string when there is no picture.
 */
#include "launcher/app/face.h"

#include <algorithm>
#include <cctype>

#include "launcher/app/app.h"
#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "launcher/core/hash.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/net/download.h"
#include "launcher/net/url.h"

namespace app {

namespace {

struct profileProperty {
    std::string Name, Value;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("name", &profileProperty::Name), core::json::field("value", &profileProperty::Value)};
    }
};
struct profileAnswer {
    std::vector<profileProperty> Properties;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("properties", &profileAnswer::Properties)}; }
};
struct texture {
    std::string Url;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("url", &texture::Url)}; }
};
// SKIN is optional because a profile may carry no skin, which skinAddress reports as an empty
// result and not as an error.
struct textureSet {
    std::optional<texture> SKIN;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("SKIN", &textureSet::SKIN)}; }
};
struct texturesValue {
    textureSet Textures;
    static constexpr auto jsonFields() { return std::tuple{core::json::field("textures", &texturesValue::Textures)}; }
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7F can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

core::Result<std::optional<std::string>> skinAddress(std::string_view profile) {
    profileAnswer answer;
    TRY(core::json::decode(profile, answer));
    for (const auto& p : answer.Properties) {
        // The first "textures" property decides the result; any later one is not looked at.
        if (p.Name != "textures") continue;
        auto json = core::base64Decode(p.Value);
        if (!json) return core::fail("textures: не Base64");
        texturesValue value;
        TRY(core::json::decode(*json, value));
        if (!value.Textures.SKIN || value.Textures.SKIN->Url.empty()) return std::optional<std::string>();
        return std::optional<std::string>(value.Textures.SKIN->Url);
    }
    return std::optional<std::string>();
}

bool skinAllowed(std::string_view url, const std::vector<std::string>& domains, std::string_view site) {
    auto at = net::originOf(std::string(url));
    if (!at) return false;
    // Only what the address itself says: no user name or password before the host.
    const auto scheme = url.find("://");
    const auto hostEnd = url.find_first_of("/?#", scheme + 3);
    if (url.substr(scheme + 3, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - scheme - 3)
            .find('@') != std::string_view::npos)
        return false;
    const std::string host = lower(at->host);
    // A site address that does not parse adds no host; the list alone then decides.
    if (auto home = net::originOf(std::string(site)); home && lower(home->host) == host) return true;
    return std::any_of(domains.begin(), domains.end(), [&](const std::string& d) {
        const std::string name = lower(d);
        if (name.empty()) return false;
        // A lone "." matches nothing, since it would otherwise cover every host ending in a dot.
        if (name[0] == '.') return name.size() > 1 && host.size() > name.size() && host.ends_with(name);
        return host == name;
    });
}

bool isPng(std::string_view data) { return data.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }

std::string undashed(std::string_view id) {
    std::string out;
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

void App::refreshFace() {
    background([this] { loadFace(); });
}

void App::loadFace() {
    // One copy serves the whole run, so the token check and the id come from the same settings.
    const config::Settings s = settingsCopy();
    if (s.AccessToken.empty() || s.UUID.empty()) {
        eval("window.setFace(\"\")");
        return;
    }
    const std::string& server = config::project().authServerURL;
    // Any failure: the default face and one line in the log file.
    auto face = [&]() -> core::Result<std::string> {
        const std::string id = undashed(s.UUID);
        // The id becomes part of the request's path, so anything but hex digits is refused before
        // the address is built.
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return core::fail("id профиля «{}» не годится", s.UUID);
        const std::string profile = TRY(net::fetchBytes(server + "/sessionserver/session/minecraft/profile/" + id, kSkinLimit));
        const auto url = TRY(skinAddress(profile));
        // No skin is a success with an empty picture, so nothing is logged.
        if (!url) return std::string();
        const std::string root = paths().Root;
        // The name is the hash of the skin's address, so a new address misses the old file.
        // Without a root folder the path stays empty and the cache is skipped.
        const std::string cache =
            root.empty() ? std::string() : core::join(core::join(root, "cache"), "skin-" + core::sha1Hex(*url) + ".png");
        // A hit saves the metadata request and the download; a damaged file fails isPng and is
        // fetched again.
        if (!cache.empty())
            if (auto kept = core::readFile(cache); kept && isPng(*kept)) return *kept;
        authMeta meta;
        TRY(net::fetchJSON(server, meta));
        if (!skinAllowed(*url, meta.SkinDomains, config::project().siteURL))
            return core::fail("скин с чужого адреса не загружен: {}", *url);
        std::string png = TRY(net::fetchBytes(*url, kSkinLimit));
        if (!isPng(png)) return core::fail("скин не PNG: {}", *url);
        // A failed write is ignored: the picture is still shown and the next run downloads it
        // again.
        if (!cache.empty() && core::makeDirs(core::dirName(cache))) (void)core::replaceFile(cache, png, 0644);
        return png;
    }();
    if (!face) core::log("Лицо игрока не загружено: {}", face.error().text());
    const std::string png = face ? *face : std::string();
    evalf("window.setFace({})", core::json::jsString(png.empty() ? "" : "data:image/png;base64," + core::base64Encode(png)));
}

}  // namespace app
