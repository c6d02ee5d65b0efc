// Reading the status response's JSON text and writing the record for the page.
#include "status_json.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcping {
namespace detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence at s[i] (overlong forms, surrogates and code points
// above U+10FFFF are not), or 0.
std::size_t utf8Len(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    unsigned c = at(i);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at s[i], or -1 when there is none.
int escapedUnit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int d = hexValue(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The parser refuses what the launcher accepts: invalid UTF-8 (each bad byte becomes U+FFFD) and
// escapes of lone surrogates (each becomes \ufffd). Outside strings a replaced byte remains a
// syntax error. Returns false when text needs no change.
bool sanitize(std::string_view in, std::string& out) {
    bool changed = false;
    std::size_t copied = 0;
    auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
        if (!changed) out.reserve(in.size() + 16);
        changed = true;
        out.append(in.substr(copied, from - copied));
        out.append(with);
        copied = to;
    };
    bool inString = false;
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t n = utf8Len(in, i);
            if (n == 0) {
                replace(i, i + 1, kReplacement);
                n = 1;
            }
            i += n;
        } else if (c == '"') {
            inString = !inString;
            ++i;
        } else if (c == '\\' && inString) {
            int unit = escapedUnit(in, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                int next = escapedUnit(in, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    i += 12;  // a proper pair
                    continue;
                }
                replace(i, i + 6, "\\ufffd");
                i += 6;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                replace(i, i + 6, "\\ufffd");
                i += 6;
            } else {
                i += 2;  // any other escape; a malformed one is the parser's to refuse
            }
        } else {
            ++i;
        }
    }
    if (changed) out.append(in.substr(copied));
    return changed;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

using Json = nlohmann::json;

// Decodes the members that the record reads straight from the parser's events, without building a
// document: the other members are only checked for being well-formed. A value of the wrong type
// for a read member stops the parse. As everywhere in the launcher, null leaves a value as it is
// (a null sample drops the list), and a repeated object merges into what came before.
class StatusReader final : public nlohmann::json_sax<Json> {
public:
    Status status;

    bool null() override {
        switch (target()) {
            case Target::Sample: names().clear(); break;
            case Target::SampleItem: names().emplace_back(); break;
            default: break;
        }
        return true;
    }
    bool boolean(bool) override { return target() == Target::Ignored; }
    bool number_integer(number_integer_t v) override { return integer(v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return integer(static_cast<std::int64_t>(v));
        }
        return target() == Target::Ignored;
    }
    bool number_float(number_float_t, const string_t&) override { return target() == Target::Ignored; }
    bool string(string_t& v) override {
        switch (target()) {
            case Target::Ignored: return true;
            case Target::VersionName: status.Version = std::move(v); return true;
            case Target::Name: names().back() = std::move(v); return true;
            default: return false;
        }
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        switch (target()) {
            case Target::Root: stack_.push_back(Frame::Root); return true;
            case Target::Players: stack_.push_back(Frame::Players); return true;
            case Target::Version: stack_.push_back(Frame::Version); return true;
            case Target::SampleItem:
                names().emplace_back();
                stack_.push_back(Frame::SampleEntry);
                return true;
            case Target::Ignored: stack_.push_back(Frame::Ignored); return true;
            default: return false;
        }
    }
    bool key(string_t& k) override {
        switch (stack_.back()) {
            case Frame::Root:
                slot_ = equalFold(k, "players") ? Target::Players
                        : equalFold(k, "version") ? Target::Version
                                                  : Target::Ignored;
                break;
            case Frame::Players:
                slot_ = equalFold(k, "max")      ? Target::Max
                        : equalFold(k, "online") ? Target::Online
                        : equalFold(k, "sample") ? Target::Sample
                                                 : Target::Ignored;
                break;
            case Frame::Version: slot_ = equalFold(k, "name") ? Target::VersionName : Target::Ignored; break;
            case Frame::SampleEntry: slot_ = equalFold(k, "name") ? Target::Name : Target::Ignored; break;
            default: slot_ = Target::Ignored; break;
        }
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        switch (target()) {
            case Target::Sample:
                names().clear();
                stack_.push_back(Frame::Sample);
                return true;
            case Target::Ignored: stack_.push_back(Frame::Ignored); return true;
            default: return false;
        }
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the value that comes next goes.
    enum class Target : std::uint8_t { Root, Ignored, Players, Version, Max, Online, Sample, SampleItem, Name, VersionName };
    // The container being read.
    enum class Frame : std::uint8_t { Root, Players, Version, Sample, SampleEntry, Ignored };

    Target target() const {
        if (stack_.empty()) return Target::Root;
        switch (stack_.back()) {
            case Frame::Ignored: return Target::Ignored;
            case Frame::Sample: return Target::SampleItem;
            default: return slot_;
        }
    }

    bool integer(std::int64_t v) {
        switch (target()) {
            case Target::Ignored: return true;
            case Target::Max: status.Max = v; return true;
            case Target::Online: status.Players = v; return true;
            default: return false;
        }
    }

    std::vector<std::string>& names() { return *status.Names; }

    std::vector<Frame> stack_;
    Target slot_ = Target::Ignored;
};

}  // namespace

std::optional<Status> parseStatus(std::string_view text) {
    std::string fixed;
    if (sanitize(text, fixed)) text = fixed;
    StatusReader reader;
    reader.status.Online = true;
    reader.status.Names.emplace();
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(reader.status);
}

}  // namespace detail

namespace {

// A JSON string that is safe inside a page's script as well.
void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = detail::utf8Len(s, i);
            if (n == 0) {
                out.append("\\ufffd");
                n = 1;
            } else if (n == 3 && s.substr(i, 2) == "\xE2\x80" && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
                out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            } else {
                out.append(s.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

}  // namespace

std::string toJson(const Status& status) {
    std::string out = "{\"online\":";
    out.append(status.Online ? "true" : "false");
    out.append(",\"players\":").append(std::to_string(status.Players));
    out.append(",\"max\":").append(std::to_string(status.Max));
    out.append(",\"version\":");
    writeString(out, status.Version);
    out.append(",\"names\":");
    if (!status.Names) {
        out.append("null");
    } else {
        out.push_back('[');
        for (std::size_t i = 0; i < status.Names->size(); ++i) {
            if (i) out.push_back(',');
            writeString(out, (*status.Names)[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

}  // namespace mcping
