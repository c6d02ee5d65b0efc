#include "launcher/core/plain_text.h"

#include <algorithm>

#include <textrules/json_text.h>

namespace core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of the well-formed sequence of `len` bytes at s[i].
char32_t codePoint(std::string_view s, size_t i, size_t len) {
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool unsafe(char32_t c, bool keepLineFeeds) {
    if (c == '\t' || (c == '\n' && keepLineFeeds)) return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }
bool endsAddress(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool secretName(std::string_view name) {
    const std::string n = lowerAscii(name);
    for (std::string_view word : {"token", "key", "password", "pass", "sig", "signature", "auth", "secret"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

// One address, from just after its "://".
std::string maskAddress(std::string_view rest) {
    std::string out;
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        out += "***@";
        authority.remove_prefix(at + 1);
    }
    out += authority;
    rest.remove_prefix(authorityEnd);
    const size_t query = rest.find('?');
    if (query == std::string_view::npos) {
        out += rest;
        return out;
    }
    out += rest.substr(0, query + 1);
    rest.remove_prefix(query + 1);
    const size_t fragment = std::min(rest.find('#'), rest.size());
    std::string_view params = rest.substr(0, fragment);
    for (bool first = true; ; first = false) {
        const size_t amp = std::min(params.find('&'), params.size());
        std::string_view param = params.substr(0, amp);
        if (!first) out += '&';
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos && secretName(param.substr(0, eq))) {
            out += param.substr(0, eq + 1);
            out += "***";
        } else {
            out += param;
        }
        if (amp == params.size()) break;
        params.remove_prefix(amp + 1);
    }
    out += rest.substr(fragment);
    return out;
}

}  // namespace

std::string maskCredentials(std::string_view text) {
    std::string out;
    size_t done = 0;  // text before this is in out
    for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
        size_t start = mark;
        while (start > done && isSchemeChar(text[start - 1])) --start;
        while (start < mark && !isAlpha(text[start])) ++start;  // a scheme starts with a letter
        if (start == mark || mark < done) continue;
        size_t end = mark + 3;
        while (end < text.size() && !endsAddress(text[end])) ++end;
        while (end > mark + 3 && std::string_view(".,:;!?)]}").find(text[end - 1]) != std::string_view::npos) --end;
        out.append(text.substr(done, mark + 3 - done));
        out += maskAddress(text.substr(mark + 3, end - mark - 3));
        done = end;
        mark = end > 3 ? end - 3 : end;
    }
    out.append(text.substr(done));
    return out;
}

std::string plainText(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t len = textrules::utf8Len(text, i);
        if (len == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        if (unsafe(codePoint(text, i, len), keepLineFeeds)) out.append(kReplacement);
        else out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string oneLine(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    const std::string plain = plainText(spaced);
    std::string out;
    out.reserve(plain.size());
    bool space = false;
    for (char c : plain) {
        if (c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace core
