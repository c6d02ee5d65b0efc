#include "launcher/core/path.h"

#include <vector>

namespace core {

std::string cleanPath(std::string_view path, char sep) {
    if (path.empty()) return ".";
    bool rooted = path.front() == sep;
    // A Windows network path ("\\server\share\…", also "\\?\C:\…") keeps its two leading
    // separators.
    bool network = sep == '\\' && path.size() >= 2 && path[0] == sep && path[1] == sep;
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find(sep, i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view el = path.substr(i, j - i);
        i = j + 1;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(el);
            continue;
        }
        parts.push_back(el);
    }
    std::string out;
    if (rooted) out.push_back(sep);
    if (network) out.push_back(sep);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back(sep);
        out.append(parts[k]);
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts, char sep) {
    std::string out;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out.push_back(sep);
        out.append(p);
    }
    if (out.empty()) return "";
    return cleanPath(out, sep);
}

std::string baseName(std::string_view path, char sep) {
    while (path.size() > 1 && path.back() == sep) path.remove_suffix(1);
    size_t k = path.rfind(sep);
    if (k == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(k + 1));
}

std::string dirName(std::string_view path, char sep) {
    size_t k = path.rfind(sep);
    if (k == std::string_view::npos) return ".";
    return cleanPath(path.substr(0, k + 1), sep);
}

Result<std::string> containedJoin(std::string_view base, std::string_view rel, char sep) {
    std::string r(rel);
    for (char& c : r)
        if (c == '/' || c == '\\') c = sep;
    bool bad = r.empty() || r.front() == sep || r.find('\0') != std::string::npos;
    if (sep == '\\' && r.size() >= 2 && r[1] == ':') bad = true;
    std::string cleanRel = cleanPath(r, sep);
    if (cleanRel == "." || cleanRel == ".." || cleanRel.starts_with(std::string("..") + sep)) bad = true;
    if (bad) return fail("недопустимый путь «{}»", rel);
    return joinPath({base, cleanRel}, sep);
}

}  // namespace core
