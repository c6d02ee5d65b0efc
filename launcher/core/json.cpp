#include "launcher/core/json.h"

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

namespace core::json {

namespace {

constexpr size_t kMaxDepth = 10000;

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t utf8Len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
int escapeUnit(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int d = hexDigit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Rewrites what the reading rules accept but a strict parser refuses: invalid UTF-8 becomes U+FFFD
// (inside strings it is accepted that way; outside them it stays a syntax error either way), and a
// "\u" escape of a lone surrogate becomes "\ufffd". Returns false when nothing needs rewriting.
bool sanitize(std::string_view in, std::string& out) {
    bool changed = false;
    bool inString = false;
    size_t copied = 0;
    auto replace = [&](size_t from, size_t to, std::string_view with) {
        if (!changed) out.reserve(in.size() + 16);
        changed = true;
        out.append(in.substr(copied, from - copied));
        out.append(with);
        copied = to;
    };
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80) {
            size_t n = utf8Len(in, i);
            if (n == 0) {
                replace(i, i + 1, "\xEF\xBF\xBD");
                ++i;
            } else {
                i += n;
            }
            continue;
        }
        if (!inString) {
            if (c == '"') inString = true;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            ++i;
        } else if (c == '\\') {
            int u = escapeUnit(in, i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                int next = escapeUnit(in, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    i += 12;
                } else {
                    replace(i, i + 6, "\\ufffd");
                    i += 6;
                }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                replace(i, i + 6, "\\ufffd");
                i += 6;
            } else {
                i += 2;  // any other escape; a malformed one is left to the parser
            }
        } else {
            ++i;
        }
    }
    if (changed) out.append(in.substr(copied));
    return changed;
}

// Builds a Value tree from the parser's events without recursion.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(std::string_view text) : text_(text) {}

    Value root;
    std::optional<Error> error;

    bool null() override { return put(Value{}); }
    bool boolean(bool v) override {
        Value x;
        x.kind = Value::Kind::Bool;
        x.boolean = v;
        return put(std::move(x));
    }
    bool number_integer(number_integer_t v) override {
        Value x;
        x.kind = Value::Kind::Int;
        x.integer = v;
        x.number = static_cast<double>(v);
        return put(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value x;
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            x.kind = Value::Kind::Int;
            x.integer = static_cast<int64_t>(v);
        } else {
            x.kind = Value::Kind::Uint;
            x.unsigned_ = v;
        }
        x.number = static_cast<double>(v);
        return put(std::move(x));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Value x;
        x.kind = Value::Kind::Float;
        x.number = v;
        return put(std::move(x));
    }
    bool string(string_t& v) override {
        Value x;
        x.kind = Value::Kind::String;
        x.str = std::move(v);
        return put(std::move(x));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Value x;
        x.kind = Value::Kind::Object;
        return open(std::move(x));
    }
    bool key(string_t& k) override {
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        Value x;
        x.kind = Value::Kind::Array;
        return open(std::move(x));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception&) override {
        if (!error) error = syntaxError(pos);
        return false;
    }

private:
    Error syntaxError(size_t pos) const {
        // pos counts characters read, 1-based; at or past the end the document was cut short.
        if (pos > text_.size()) return Error("JSON: документ оборвался");
        size_t at = pos == 0 ? 0 : pos - 1;
        size_t line = 1, col = 1;
        for (size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        return Error(fmt::format("JSON: ошибка разбора в строке {}, столбце {}", line, col));
    }

    // Places a finished value into its parent, or as the root.
    bool put(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Value& parent = *stack_.back();
        if (parent.kind == Value::Kind::Array) parent.items.push_back(std::move(v));
        else parent.members.emplace_back(std::move(pendingKey_), std::move(v));
        return true;
    }
    bool open(Value v) {
        if (stack_.size() >= kMaxDepth) {
            error = Error("JSON: слишком глубокая вложенность");
            return false;
        }
        Value* slot;
        if (stack_.empty()) {
            root = std::move(v);
            slot = &root;
        } else {
            Value& parent = *stack_.back();
            if (parent.kind == Value::Kind::Array) {
                parent.items.push_back(std::move(v));
                slot = &parent.items.back();
            } else {
                parent.members.emplace_back(std::move(pendingKey_), std::move(v));
                slot = &parent.members.back().second;
            }
        }
        stack_.push_back(slot);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    std::vector<Value*> stack_;
    std::string pendingKey_;
};

const char* kindName(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return "true или false";
        case Value::Kind::Int:
        case Value::Kind::Uint: return "целое число";
        case Value::Kind::Float: return "дробное число";
        case Value::Kind::String: return "строка";
        case Value::Kind::Array: return "список";
        case Value::Kind::Object: return "объект";
    }
    return "значение";
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
// A deep document is taken apart without recursion (a Windows thread has far less stack than the
// nesting allowed): children that hold values of their own move to a work list and are emptied
// there one at a time, so every destructor below this one only ever meets flat values.
Value::~Value() {
    auto nested = [](const Value& v) { return !v.items.empty() || !v.members.empty(); };
    if (!nested(*this)) return;
    std::vector<Value> pending;
    auto detach = [&](Value& v) {
        for (auto& c : v.items)
            if (nested(c)) pending.push_back(std::move(c));
        for (auto& m : v.members)
            if (nested(m.second)) pending.push_back(std::move(m.second));
    };
    detach(*this);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        detach(v);
    }
}

const Value* Value::get(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (equalFold(it->first, key)) return &it->second;
    return nullptr;
}

Result<Value> parse(std::string_view text) {
    std::string clean;
    std::string_view input = sanitize(text, clean) ? std::string_view(clean) : text;
    TreeBuilder builder(input);
    try {
        bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder, nlohmann::json::input_format_t::json, true);
        if (!ok) return std::unexpected(builder.error.value_or(Error("JSON: ошибка разбора")));
    } catch (const std::exception& e) {
        return std::unexpected(Error(fmt::format("JSON: {}", e.what())));
    }
    return std::move(builder.root);
}

void detail::DecodeState::typeError(std::string_view want, const Value& got) {
    if (first) return;
    if (path.empty()) first = Error(fmt::format("JSON: ожидался тип «{}», а пришёл «{}»", want, kindName(got)));
    else first = Error(fmt::format("JSON: поле «{}»: ожидался тип «{}», а пришёл «{}»", path, want, kindName(got)));
}

void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8Len(s, i);
            if (n == 0) {
                out.append("\\ufffd");
                ++i;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
                out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 3;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '<':
            case '>':
            case '&':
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

std::string jsString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    writeString(out, s);
    return out;
}

void detail::Writer::number(double d) {
    if (!std::isfinite(d)) {
        out_.append("null");  // JSON has no infinities; nothing of ours writes one
        return;
    }
    out_.append(fmt::format("{}", d));
}

void detail::Writer::json(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: out_.append("null"); break;
        case Value::Kind::Bool: out_.append(v.boolean ? "true" : "false"); break;
        case Value::Kind::Int: out_.append(std::to_string(v.integer)); break;
        case Value::Kind::Uint: out_.append(std::to_string(v.unsigned_)); break;
        case Value::Kind::Float: number(v.number); break;
        case Value::Kind::String: writeString(out_, v.str); break;
        case Value::Kind::Array:
            open('[');
            for (const auto& e : v.items) {
                item();
                json(e);
            }
            close(']');
            break;
        case Value::Kind::Object:
            open('{');
            for (const auto& [k, e] : v.members) {
                key(k);
                json(e);
            }
            close('}');
            break;
    }
}

}  // namespace core::json
