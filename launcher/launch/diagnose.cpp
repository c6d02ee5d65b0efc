// The table of known failures. Each rule looks for the identifying text of one message, wherever
// it stands in a line (a time stamp, a logger in brackets or another launcher's prefix before it,
// tabs and "#" marks lost, the two streams interleaved), in every text the run left. The rules are
// tried in the table's order and the first that matches gives the cause.
//
// Each key is searched through the whole text at once and only the lines that hold it are looked
// at, so a run's whole output costs one fast pass per key.
#include "launcher/launch/diagnose.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/words.h"

namespace launch {

namespace {

using std::string_view;

// The texts of a run, in the order they are read: the output first, then the game's log, the
// crash reports and the JVM's error files.
struct Sources {
    std::vector<string_view> all;
    std::vector<string_view> reports;
    const RunTrace* run = nullptr;
};

// A line whose logger marks it as a warning. A warning never blames anything: a run that failed
// says so at the error level, in an exception or in a report.
bool isWarning(string_view line) {
    for (string_view mark : {"/WARN]", "[WARN]", "/WARNING]", "[WARNING]"})
        if (line.find(mark) != string_view::npos) return true;
    return false;
}

// Calls `f` with each line of `text` that holds `key` (and its offset in `text`), in order, until
// `f` returns true; true when it did.
bool linesWith(string_view text, string_view key, const std::function<bool(string_view, size_t)>& f) {
    if (key.empty() || text.size() < key.size()) return false;
    const std::boyer_moore_horspool_searcher search(key.begin(), key.end());
    auto from = text.begin();
    while (from != text.end()) {
        const auto hit = search(from, text.end()).first;
        if (hit == text.end()) return false;
        const size_t at = static_cast<size_t>(hit - text.begin());
        const size_t nl = at == 0 ? string_view::npos : text.rfind('\n', at - 1);
        const size_t start = nl == string_view::npos ? 0 : nl + 1;
        size_t end = text.find('\n', at);
        if (end == string_view::npos) end = text.size();
        string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!isWarning(line) && f(line, start)) return true;
        from = text.begin() + static_cast<std::ptrdiff_t>(end);
    }
    return false;
}

// True when some text holds one of the keys in a line that is not a warning.
bool anyLine(const std::vector<string_view>& texts, std::initializer_list<string_view> keys) {
    for (string_view text : texts)
        for (string_view key : keys)
            if (linesWith(text, key, [](string_view, size_t) { return true; })) return true;
    return false;
}

bool contains(string_view text, string_view what) { return text.find(what) != string_view::npos; }

// The text after `key` in `line` up to the first of `stops` (or the line's end), trimmed.
string_view after(string_view line, string_view key, string_view stops) {
    const size_t at = line.find(key);
    if (at == string_view::npos) return {};
    string_view rest = line.substr(at + key.size());
    rest = rest.substr(0, rest.find_first_of(stops));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    return rest;
}

// A file's own name from a path with either separator.
string_view baseName(string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == string_view::npos ? path : path.substr(slash + 1);
}

// The name of the first ".jar" file the text names (a bare word, quotes and brackets around it
// dropped), or none.
string_view jarIn(string_view text) {
    const size_t dot = text.find(".jar");
    if (dot == string_view::npos) return {};
    const size_t end = dot + 4;
    size_t start = text.find_last_of(" \t'\"[(<=", dot);
    start = start == string_view::npos ? 0 : start + 1;
    return baseName(text.substr(start, end - start));
}

// The number after `key` in `line` ("65.0" reads as 65), or -1.
int numberAfter(string_view line, string_view key) {
    const size_t at = line.find(key);
    if (at == string_view::npos) return -1;
    string_view rest = line.substr(at + key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int value = -1;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return ec == std::errc() && p != rest.data() ? value : -1;
}

// Joins the names "a", "a и b", "a, b и c".
std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " и " : ", ";
        out += names[i];
    }
    return out;
}

using Rule = std::optional<std::string> (*)(const Sources&);

// ---- memory ----

std::optional<std::string> heapExhausted(const Sources& s) {
    if (!anyLine(s.all, {"OutOfMemoryError: Java heap space", "GC overhead limit exceeded"})) return std::nullopt;
    return fmt::format("игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас {}).",
                       core::memoryText(s.run->memoryMb));
}

std::optional<std::string> systemMemory(const Sources& s) {
    bool hit = anyLine(s.all, {"There is insufficient memory for the Java Runtime Environment",
                               "Native memory allocation (mmap) failed", "Native memory allocation (malloc) failed",
                               "errno=1455", "paging file is too small"});
    for (string_view text : s.all) {
        if (hit) break;
        hit = linesWith(text, "os::commit_memory", [](string_view line, size_t) { return contains(line, "failed"); }) ||
              linesWith(text, "Could not reserve enough space for",
                        [](string_view line, size_t) { return contains(line, "object heap"); });
    }
    if (!hit) return std::nullopt;
    return std::string("компьютеру не хватило памяти для Java. Закройте другие программы или уменьшите память в "
                       "настройках; в Windows помогает увеличить файл подкачки.");
}

// ---- the Java version ----

std::optional<std::string> classVersion(const Sources& s) {
    // Class file versions are the Java version plus 44.
    constexpr int kOffset = 44;
    int built = -1, runs = -1;
    for (string_view text : s.all) {
        auto read = [&](string_view line, size_t) {
            built = numberAfter(line, "class file version ");
            runs = numberAfter(line, "up to ");
            return built > 0;
        };
        if (linesWith(text, "UnsupportedClassVersionError", read)) break;
        auto major = [&](string_view line, size_t) {
            built = numberAfter(line, "Unsupported class file major version");
            runs = -1;
            return built > 0;
        };
        if (linesWith(text, "Unsupported class file major version", major)) break;
    }
    if (built <= kOffset) return std::nullopt;
    const int runtime = runs > kOffset ? runs - kOffset : s.run->javaVersion;
    if (runtime <= 0) return std::nullopt;
    return fmt::format("файл собран для Java {}, а игра запущена на Java {}.", built - kOffset, runtime);
}

// ---- mods ----

// The quoted value after `key` in `text` ("Mod ID: 'x'" gives x); `next` receives the offset after
// the closing quote.
string_view quotedAfter(string_view text, string_view key, size_t& next) {
    const size_t at = text.find(key);
    if (at == string_view::npos) return {};
    const size_t open = at + key.size();
    const size_t close = text.find('\'', open);
    if (close == string_view::npos) return {};
    next = close + 1;
    return text.substr(open, close - open);
}

// Compares dotted versions by their numbers ("0.5.10" > "0.5.9"); a part that is not a number
// compares as text.
int compareVersions(string_view a, string_view b) {
    auto part = [](string_view& v) {
        const size_t end = v.find_first_of(".-+_");
        string_view p = v.substr(0, end);
        v = end == string_view::npos ? string_view{} : v.substr(end + 1);
        return p;
    };
    while (!a.empty() || !b.empty()) {
        string_view x = part(a), y = part(b);
        int nx = 0, ny = 0;
        auto rx = std::from_chars(x.data(), x.data() + x.size(), nx);
        auto ry = std::from_chars(y.data(), y.data() + y.size(), ny);
        const bool numbers = rx.ec == std::errc() && ry.ec == std::errc() && rx.ptr == x.data() + x.size() &&
                             ry.ptr == y.data() + y.size();
        if (numbers && nx != ny) return nx < ny ? -1 : 1;
        if (!numbers && x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// A range's lower bound ("[0.5.1,)" gives 0.5.1), or none.
string_view lowerBound(string_view range) {
    if (range.empty() || (range.front() != '[' && range.front() != '(')) return {};
    string_view low = range.substr(1, range.find(',') == string_view::npos ? string_view::npos : range.find(',') - 1);
    if (!low.empty() && (low.back() == ']' || low.back() == ')')) low.remove_suffix(1);
    return low;
}

// The wanted version as the player reads it: "0.5.1 или новее" for an open range, else the range.
std::string wanted(string_view range) {
    if (range.size() > 3 && range.front() == '[' && range.ends_with(",)"))
        return std::string(range.substr(1, range.size() - 3)) + " или новее";
    return std::string(range);
}

// Ends each sentence but the last without its full stop and joins them with "; ".
std::string joinSentences(std::vector<std::string> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size() && parts[i].ends_with('.')) parts[i].pop_back();
        if (i > 0) out += "; ";
        out += parts[i];
    }
    return out;
}

std::optional<std::string> missingDependency(const Sources& s) {
    constexpr size_t kMost = 3;
    std::vector<std::string> ids, parts;
    for (string_view text : s.all) {
        linesWith(text, "Requested by: '", [&](string_view line, size_t) {
            // One or several entries in the line (the older loaders print them all in one).
            for (size_t at = line.find("Mod ID: '"); at != string_view::npos && parts.size() < kMost;
                 at = line.find("Mod ID: '", at + 1)) {
                string_view entry = line.substr(at);
                const size_t nextEntry = entry.find("Mod ID: '", 1);
                entry = entry.substr(0, nextEntry);
                size_t next = 0;
                const string_view mod = quotedAfter(entry, "Mod ID: '", next);
                const string_view by = quotedAfter(entry, "Requested by: '", next);
                const string_view range = quotedAfter(entry, "Expected range: '", next);
                string_view actual = quotedAfter(entry, "Actual version: '", next);
                if (mod.empty() || by.empty()) continue;
                if (std::find(ids.begin(), ids.end(), mod) != ids.end()) continue;
                const bool missing = actual.empty() || actual == "[MISSING]" || actual == "null" || actual == "MISSING";
                if (missing) {
                    parts.push_back(fmt::format("не хватает мода {} (нужен моду {}).", mod, by));
                } else {
                    // Only a version below the range's bottom is "too old"; anything else the
                    // table does not name.
                    const string_view low = lowerBound(range);
                    if (low.empty() || compareVersions(actual, low) >= 0) continue;
                    parts.push_back(fmt::format("мод {} слишком старый (нужна версия {}, есть {}, нужен моду {}).", mod,
                                                wanted(range), actual, by));
                }
                ids.emplace_back(mod);
            }
            return parts.size() >= kMost;
        });
        if (parts.size() >= kMost) break;
    }
    if (parts.empty()) return std::nullopt;
    return joinSentences(std::move(parts));
}

// The file names of a list "a.jar, b.jar" (paths reduced to names).
std::vector<std::string> fileList(string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        size_t comma = list.find(',');
        string_view one = list.substr(0, comma);
        while (!one.empty() && (one.front() == ' ' || one.front() == '[' || one.front() == '\'')) one.remove_prefix(1);
        while (!one.empty() && (one.back() == ' ' || one.back() == ']' || one.back() == '\'' || one.back() == '}'))
            one.remove_suffix(1);
        if (!one.empty()) out.emplace_back(baseName(one));
        if (comma == string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// The mod a crash report's section names ("-- Mod loading issue for: create --"); empty when none.
std::string loadingIssueMod(const Sources& s) {
    std::string mod;
    for (string_view report : s.reports) {
        if (linesWith(report, "-- Mod loading issue for: ", [&](string_view line, size_t) {
                mod = std::string(after(line, "-- Mod loading issue for: ", " \t-"));
                return !mod.empty();
            }))
            break;
    }
    return mod;
}

std::optional<std::string> duplicateMod(const Sources& s) {
    std::string mod;
    std::vector<std::string> files;
    for (string_view text : s.all) {
        if (linesWith(text, "' from mod files: ", [&](string_view line, size_t) {
                size_t next = 0;
                mod = std::string(quotedAfter(line, "Mod ID: '", next));
                files = fileList(after(line, "from mod files:", "\r"));
                return !mod.empty();
            }))
            break;
        if (linesWith(text, "is present in multiple files", [&](string_view line, size_t) {
                string_view before = line.substr(0, line.find("is present in multiple files"));
                while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
                if (!before.empty() && (before.back() == '\'' || before.back() == '"')) {
                    const char q = before.back();
                    before.remove_suffix(1);
                    before = before.substr(before.find_last_of(q) + 1);
                } else {
                    before = before.substr(before.find_last_of(' ') + 1);
                }
                mod = std::string(before);
                files = fileList(after(line, "is present in multiple files:", "\r"));
                return !mod.empty();
            }))
            break;
    }
    if (mod.empty() && !anyLine(s.all, {"Found duplicate mods", "Duplicate mods found", "DuplicateModsFoundException"}))
        return std::nullopt;
    if (mod.empty()) mod = loadingIssueMod(s);
    if (mod.empty()) return std::string("один из модов установлен дважды.");
    if (files.size() >= 2) return fmt::format("мод {} установлен дважды: {}.", mod, joinNames(files));
    return fmt::format("мод {} установлен дважды.", mod);
}

// A mod's name as the mixin messages give it; empty for "(unknown)".
std::string mixinMod(string_view name) {
    while (!name.empty() && (name.back() == ']' || name.back() == ':' || name.back() == ',' || name.back() == '.'))
        name.remove_suffix(1);
    if (name == "(unknown)" || name == "unknown") return {};
    return std::string(name);
}

std::optional<std::string> failedMixin(const Sources& s) {
    if (!s.run->failed) return std::nullopt;
    bool hit = false;
    std::string mod;
    auto fromMod = [&](string_view line) { return mixinMod(after(line, "from mod ", " \t]")); };
    for (string_view text : s.all) {
        linesWith(text, "Mixin apply for mod ", [&](string_view line, size_t) {
            hit = true;
            mod = mixinMod(after(line, "Mixin apply for mod ", " \t"));
            return !mod.empty();
        });
        if (!mod.empty()) break;
        for (string_view key : {"MixinApplyError", "InjectionError", "MixinTransformerError"}) {
            linesWith(text, key, [&](string_view line, size_t) {
                hit = true;
                mod = fromMod(line);
                return !mod.empty();
            });
            if (!mod.empty()) break;
        }
        if (!mod.empty()) break;
    }
    if (!hit) return std::nullopt;
    if (mod.empty()) mod = loadingIssueMod(s);
    if (mod.empty()) return std::string("один из модов несовместим с другими модами сборки.");
    return fmt::format("мод {} несовместим с другими модами сборки.", mod);
}

// ---- graphics ----

struct vendor {
    const char* name;
    const char* site;
};

// The graphics driver a native library belongs to, or none.
std::optional<vendor> driverVendor(std::string lib) {
    std::transform(lib.begin(), lib.end(), lib.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto starts = [&](string_view p) { return lib.starts_with(p); };
    auto has = [&](string_view p) { return lib.find(p) != std::string::npos; };
    if (starts("nvoglv") || starts("libnvidia-") || starts("nvwgf2um") || starts("nvd3dum") || starts("nvlddmkm"))
        return vendor{"NVIDIA", "nvidia.com"};
    if (starts("atio") || starts("atig") || starts("amdvlk") || starts("amdxx") || has("radeonsi") ||
        starts("r600_dri") || starts("libamdgpu"))
        return vendor{"AMD", "amd.com"};
    if ((starts("ig") && has("icd") && has(".dll")) || starts("iris_dri") || starts("i965_dri") ||
        starts("crocus_dri") || starts("igd10") || starts("igdumd"))
        return vendor{"Intel", "intel.com"};
    return std::nullopt;
}

// How many lines of others may come between "Problematic frame:" and the frame itself.
constexpr int kLinesBeforeFrame = 5;

// The library of a JVM frame line ("C  [atio6axx.dll+0x1c7f45]", "[libc.so.6+0x1f]"): the first
// bracket that holds a library, not a time stamp or a thread ("[18/12/2024 21:17:57 PM]",
// "[main/INFO]"); nothing when the line has no frame.
std::optional<string_view> frameLibrary(string_view line) {
    for (size_t open = line.find('['); open != string_view::npos; open = line.find('[', open + 1)) {
        string_view inside = line.substr(open + 1);
        const size_t close = inside.find(']');
        if (close == string_view::npos) return std::nullopt;
        inside = inside.substr(0, close);
        const size_t plus = inside.find("+0x");
        string_view lib = inside.substr(0, plus);
        if (lib.empty() || lib.find_first_of(" /\\:") != string_view::npos) continue;
        if (plus == string_view::npos && lib.find('.') == string_view::npos) continue;
        return lib;
    }
    return std::nullopt;
}

std::optional<std::string> graphicsDriver(const Sources& s) {
    for (string_view text : s.all) {
        if (!anyLine({text}, {"EXCEPTION_ACCESS_VIOLATION", "SIGSEGV"})) continue;
        std::optional<vendor> found;
        linesWith(text, "Problematic frame:", [&](string_view line, size_t start) {
            // The frame follows on the next line ("# C  [atio6axx.dll+0x1c7f45]"), or on this one
            // where the line breaks were lost; whatever another launcher put before it on its line
            // (a time stamp in brackets), and with a few of its own lines in between.
            string_view rest = text.substr(start + line.size());
            std::optional<string_view> lib = frameLibrary(after(line, "Problematic frame:", "\r"));
            for (int n = 0; !lib && n <= kLinesBeforeFrame && !rest.empty(); ++n) {
                while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
                const size_t nl = rest.find('\n');
                lib = frameLibrary(rest.substr(0, nl));
                rest = nl == string_view::npos ? string_view{} : rest.substr(nl);
            }
            if (!lib) return false;
            found = driverVendor(std::string(*lib));
            return true;
        });
        if (found) return fmt::format("сбой видеодрайвера {}. Обновите драйвер видеокарты с сайта {}.", found->name, found->site);
    }
    return std::nullopt;
}

std::optional<std::string> noOpenGL(const Sources& s) {
    if (!anyLine(s.all, {"GLFW error 65542", "GLFW error 65543", "Failed to create a GLFW window with any profile",
                         "Pixel format not accelerated"}))
        return std::nullopt;
    return std::string("видеокарта или её драйвер не поддерживают OpenGL, нужный игре. Установите драйвер с сайта "
                       "производителя видеокарты.");
}

// ---- files in the mods folder ----

std::optional<std::string> notAMod(const Sources& s) {
    std::string file;
    auto named = [&](string_view line, string_view key) {
        // "File mods\X.jar is not a valid mod file": the name between "File " and the message, so
        // that a name with spaces stays whole.
        string_view before = line.substr(0, line.find(key));
        const size_t at = before.rfind("File ");
        string_view path = at != string_view::npos ? before.substr(at + 5) : jarIn(before);
        while (!path.empty() && (path.back() == ' ' || path.back() == '\'' || path.back() == '"')) path.remove_suffix(1);
        while (!path.empty() && (path.front() == '\'' || path.front() == '"')) path.remove_prefix(1);
        file = std::string(baseName(path));
        return !file.empty();
    };
    for (string_view text : s.all) {
        if (linesWith(text, "is not a valid mod file", [&](string_view line, size_t) {
                return named(line, "is not a valid mod file");
            }))
            break;
        if (s.run->failed && linesWith(text, "is a Fabric mod and cannot be loaded", [&](string_view line, size_t) {
                return named(line, "is a Fabric mod and cannot be loaded");
            }))
            break;
        // A damaged jar: the ZIP error names the file in its line or in the few lines before it,
        // where the loader said which file it was reading.
        if (linesWith(text, "ZipException", [&](string_view line, size_t start) {
                string_view jar = jarIn(line);
                size_t from = start;
                for (int back = 0; jar.empty() && back < 3 && from > 0; ++back) {
                    const size_t prevEnd = from - 1;
                    const size_t prevStart = prevEnd == 0 ? 0 : text.rfind('\n', prevEnd - 1);
                    const size_t begin = prevStart == string_view::npos || prevEnd == 0 ? 0 : prevStart + 1;
                    jar = jarIn(text.substr(begin, prevEnd - begin));
                    from = begin;
                }
                file = std::string(jar);
                return !file.empty();
            }))
            break;
    }
    if (file.empty()) return std::nullopt;
    return fmt::format("файл {} — не мод для этой версии игры или повреждён.", file);
}

std::optional<std::string> modLoading(const Sources& s) {
    for (string_view text : s.all) {
        std::string mod;
        size_t at = 0;
        auto take = [&](string_view key, string_view stops) {
            return linesWith(text, key, [&](string_view line, size_t start) {
                mod = std::string(after(line, key, stops));
                at = start;
                return !mod.empty();
            });
        };
        if (!take("Failed to create mod instance. ModID: ", ", \t") && !take("-- Mod loading issue for: ", " \t-"))
            continue;
        // What it lacked: the first class it could not find after the failure.
        std::string missing;
        linesWith(text.substr(at), "NoClassDefFoundError: ", [&](string_view line, size_t) {
            string_view cls = after(line, "NoClassDefFoundError: ", " \t");
            const size_t last = cls.find_last_of("/.");
            if (last == string_view::npos) return false;
            missing = std::string(cls.substr(0, last));
            std::replace(missing.begin(), missing.end(), '/', '.');
            return true;
        });
        if (missing.empty()) return fmt::format("мод {} не смог загрузиться.", mod);
        return fmt::format("мод {} не смог загрузиться, ему не хватает {}.", mod, missing);
    }
    return std::nullopt;
}

// ---- the system, the account, the world ----

std::optional<std::string> diskFull(const Sources& s) {
    if (!anyLine(s.all, {"No space left on device", "There is not enough space on the disk"})) return std::nullopt;
    return std::string("на диске нет места.");
}

std::optional<std::string> signInRefused(const Sources& s) {
    if (!anyLine(s.all, {"Failed to verify authentication", "InvalidCredentialsException"})) return std::nullopt;
    return std::string("сервер авторизации не принял вход. Выйдите и войдите снова.");
}

std::optional<std::string> damagedWorld(const Sources& s) {
    for (string_view report : s.reports) {
        bool described = false;
        linesWith(report, "Description: ", [&](string_view line, size_t) {
            const string_view what = after(line, "Description: ", "\r");
            described = what.starts_with("Loading NBT data") ||
                        (what.starts_with("Exception reading") && contains(report, "region"));
            return true;  // a report has one description
        });
        if (!described || !(contains(report, "ZLIB") || contains(report, "EOFException"))) continue;
        // The world's folder: from a path into the saves, else the level's name.
        std::string world;
        for (string_view sep : {"saves/", "saves\\"}) {
            const size_t at = report.find(sep);
            if (at == string_view::npos) continue;
            string_view rest = report.substr(at + sep.size());
            world = std::string(rest.substr(0, rest.find_first_of("/\\\r\n")));
            break;
        }
        if (world.empty()) world = std::string(after(report.substr(0, report.find('\n', report.find("Level name: "))),
                                                     "Level name: ", "\r\n"));
        if (world.empty()) world = "один из миров";
        return fmt::format("мир повреждён: {}.", world);
    }
    return std::nullopt;
}

// The table, first match wins.
constexpr Rule kRules[] = {heapExhausted, systemMemory,  classVersion, missingDependency, duplicateMod,
                           failedMixin,   graphicsDriver, noOpenGL,    notAMod,           modLoading,
                           diskFull,      signInRefused, damagedWorld};

}  // namespace

std::optional<std::string> diagnose(const RunTrace& run) {
    Sources s;
    s.run = &run;
    s.all.push_back(run.output);
    s.all.push_back(run.latestLog);
    for (const auto& r : run.crashReports) {
        s.all.push_back(r);
        s.reports.push_back(r);
    }
    for (const auto& e : run.jvmErrors) s.all.push_back(e);
    for (Rule rule : kRules)
        if (auto cause = rule(s)) return cause;
    return std::nullopt;
}

}  // namespace launch
