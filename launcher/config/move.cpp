// Moving the data folder.
#include "launcher/config/move.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace config {

namespace {

core::Result<void> copyInto(const std::string& from, const std::string& to) {
    if (auto r = core::makeDirs(to, 0755); !r) return r;
    auto names = core::listDir(from);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        std::string src = core::join(from, name), dst = core::join(to, name);
        // Links and special files stay behind; folders and files are copied.
        switch (core::entryKind(src)) {
            case core::EntryKind::Folder:
                if (auto r = copyInto(src, dst); !r) return r;
                break;
            case core::EntryKind::File:
                if (auto r = core::copyFile(src, dst); !r) return r;
                break;
            default: break;
        }
    }
    return {};
}

core::Result<void> removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return core::fail("remove {}: {}", path, ec.message());
    return {};
}

}  // namespace

core::Result<void> copyFile(const std::string& from, const std::string& to) { return core::copyFile(from, to); }

core::Result<void> copyTree(const std::string& from, const std::string& to) { return copyInto(from, to); }

core::Result<void> moveRoot(const std::string& from, const std::string& to) {
    return moveRoot(from, to, [](const std::string& a, const std::string& b) { return core::renameFile(a, b); });
}

core::Result<void> moveRoot(const std::string& from, const std::string& to, const RenameFn& rename) {
    if (!core::isDir(from)) return {};
    if (core::exists(to)) return core::fail("папка {} уже занята — удалите её и повторите", to);
    if (auto r = core::makeDirs(core::dirName(core::cleanPath(to)), 0755); !r) return r;
    if (rename(from, to)) return {};
    if (auto r = copyTree(from, to); !r) {
        (void)removeTree(to);
        return r;
    }
    return removeTree(from);
}

}  // namespace config
