// The file operations both systems share, written once over the per-system primitives of
// fs_system.h: whole files, OutFile and InFile, copies and folders with their parents, and whole
// trees. A link (on Windows also a junction) is never entered: the walk reports it, the removal
// removes the link itself and the copy leaves it behind, so that nothing a link leads to is ever
// read, changed or deleted through it.
#include <algorithm>
#include <atomic>
#include <string_view>
#include <optional>

#include "launcher/core/fs.h"
#include "launcher/core/fs_system.h"
#include "launcher/core/path.h"

namespace core {

// ---- whole files ----

Result<std::string> readFile(const std::string& path) {
    const Handle h = TRY(sys::openRead(path));
    std::string out;
    if (auto size = sys::regularSize(h, path); size && *size > 0) out.reserve(static_cast<size_t>(*size));
    char buf[65536];
    for (;;) {
        const size_t n = TRY(sys::readSome(h, buf, sizeof buf, path));
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

Result<std::string> readFileHead(const std::string& path, size_t max, bool& whole) {
    const Handle h = TRY(sys::openReadNoWait(path));
    const std::uint64_t size = TRY(sys::regularSize(h, path));
    std::string out;
    out.reserve(static_cast<size_t>(std::min<std::uint64_t>(size, max)));
    char buf[65536];
    for (;;) {
        const size_t n = TRY(sys::readSome(h, buf, sizeof buf, path));
        if (n == 0) break;
        const size_t room = max - out.size();
        out.append(buf, std::min(n, room));
        if (n > room) {
            whole = false;
            return out;
        }
    }
    whole = true;
    return out;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode, bool exactMode) {
    Handle h = TRY(sys::openWrite(path, mode));
    if (exactMode) TRY(sys::setMode(h, mode, path));
    TRY(sys::writeAll(h, data, path));
    return sys::closeFile(h, path);
}

Result<void> replaceFile(const std::string& path, std::string_view data, unsigned mode) {
    // Every write gets a temporary name of its own, created here and nowhere else: two writers of
    // the same file (two threads, two processes) never write into each other's temporary file. A
    // name that is taken (a leftover of a killed process with the same id, or anything else) is
    // passed over, and left alone.
    static std::atomic<unsigned long long> serial{0};
    std::string tmp;
    Handle h;
    for (int attempt = 0; !h; ++attempt) {
        tmp = fmt::format("{}.{}-{}.tmp", path, sys::processId(), serial.fetch_add(1));
        bool taken = false;
        auto created = sys::openNew(tmp, mode, taken);
        // Nothing of ours is there to remove when the temporary name cannot even be created.
        if (!created && (!taken || attempt == 100)) return fail(std::move(created.error()));
        if (created) h = std::move(*created);
    }
    auto written = [&]() -> Result<void> {
        TRY(sys::setMode(h, mode, tmp));
        TRY(sys::writeAll(h, data, tmp));
        TRY(sys::flushToDisk(h, tmp));
        TRY(sys::closeFile(h, tmp));
        return sys::moveOver(tmp, path);
    }();
    if (!written) {
        h.reset();
        (void)removeFile(tmp);
    }
    return written;
}

namespace {

// "NAME.PID-N.tmp", as replaceFile names its temporary files; gives the PID, or nothing.
std::optional<unsigned long> replaceTemporaryOf(std::string_view name) {
    constexpr std::string_view kEnd = ".tmp";
    if (!name.ends_with(kEnd)) return std::nullopt;
    name.remove_suffix(kEnd.size());
    const auto digits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return std::nullopt;
    const size_t dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
    if (!digits(pid) || pid.size() > 10) return std::nullopt;
    return std::stoul(std::string(pid));
}

}  // namespace

Result<int> removeReplaceLeftovers(const std::string& folder) {
    const auto names = TRY(listDir(folder));
    int removed = 0;
    std::optional<Error> first;
    for (const auto& name : names) {
        const auto pid = replaceTemporaryOf(name);
        if (!pid || *pid == sys::processId()) continue;
        const std::string path = join(folder, name);
        if (entryKind(path) != EntryKind::File) continue;
        if (auto r = removeFile(path); !r) {
            if (!first) first = std::move(r.error());
            continue;
        }
        ++removed;
    }
    if (first) return fail(std::move(*first));
    return removed;
}

// ---- OutFile ----

OutFile::~OutFile() = default;
OutFile::OutFile(OutFile&& other) noexcept = default;
OutFile& OutFile::operator=(OutFile&& other) noexcept = default;

Result<OutFile> OutFile::create(const std::string& path, unsigned mode) {
    OutFile f;
    f.handle_ = TRY(sys::openWrite(path, mode));
    f.path_ = path;
    return f;
}

Result<OutFile> OutFile::append(const std::string& path, unsigned mode, uint64_t& size) {
    OutFile f;
    f.handle_ = TRY(sys::openAppend(path, mode));
    f.path_ = path;
    size = sys::regularSize(f.handle_, path).value_or(0);
    return f;
}

Result<void> OutFile::write(std::string_view data) { return sys::writeAll(handle_, data, path_); }

Result<void> OutFile::flushToDisk() { return sys::flushToDisk(handle_, path_); }

Result<void> OutFile::startFlushToDisk() { return sys::startFlush(handle_, path_); }

Result<void> flushFile(const std::string& path) {
    Handle h = TRY(sys::openToFlush(path));
    TRY(sys::flushToDisk(h, path));
    return sys::closeFile(h, path);
}

Result<void> OutFile::close() { return sys::closeFile(handle_, path_); }

// ---- InFile ----

Result<InFile> InFile::open(const std::string& path) {
    InFile f;
    f.handle_ = TRY(sys::openRead(path));
    f.size_ = TRY(sys::regularSize(f.handle_, path));
    f.path_ = path;
    return f;
}

Result<size_t> InFile::readAt(std::uint64_t offset, char* buf, size_t n) const {
    size_t got = 0;
    while (got < n) {
        const size_t read = TRY(sys::readSomeAt(handle_, offset + got, buf + got, n - got, path_));
        if (read == 0) break;
        got += read;
    }
    return got;
}

// ---- copies and folders ----

Result<void> copyFile(const std::string& from, const std::string& to, bool keepMode) {
    const Handle in = TRY(sys::openRead(from));
    Handle out = TRY(sys::openWrite(to, 0666));
    if (keepMode) TRY(sys::copyMode(in, from, out, to));
    static thread_local char buf[1 << 16];
    for (;;) {
        const size_t n = TRY(sys::readSome(in, buf, sizeof buf, from));
        if (n == 0) break;
        TRY(sys::writeAll(out, std::string_view(buf, n), to));
    }
    // The writing to the disk starts now, so that a later flushFile of the copy waits for little.
    TRY(sys::startFlush(out, to));
    return sys::closeFile(out, to);
}

Result<void> makeOwnerOnly(const std::string& path) { return sys::restrictFolder(path); }

Result<void> makeDirs(const std::string& path, unsigned mode) {
    if (isDir(path)) return {};
    const std::string clean = cleanPath(sys::nativeSeparators(path));
    const std::string parent = dirName(clean);
    if (parent != clean && parent != "." && !isDir(parent)) TRY(makeDirs(parent, mode));
    return sys::makeDir(clean, mode);
}

// ---- trees ----

namespace {

// Windows' values, from its headers.
constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrDevice = 0x40;
constexpr std::uint32_t kAttrReparsePoint = 0x400;
constexpr std::uint32_t kTagMountPoint = 0xA0000003u;  // a junction, or a volume mounted on a folder
constexpr std::uint32_t kTagSymlink = 0xA000000Cu;
constexpr std::uint32_t kTagNameSurrogate = 0x20000000u;  // the tag's "stands for another name" bit

std::string joinRelative(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + kPathSep + name;
}

Result<void> walkIn(const std::string& dir, const std::string& relative, const TreeVisitor& visit, const TreeVisitor& leave) {
    for (const auto& name : TRY(listDir(dir))) {
        TreeEntry e{join(dir, name), joinRelative(relative, name), EntryKind::Missing};
        e.kind = entryKind(e.path);
        if (e.kind == EntryKind::Missing) continue;  // gone since the listing
        TRY(visit(e));
        if (e.kind != EntryKind::Folder) continue;
        TRY(walkIn(e.path, e.relative, visit, leave));
        if (leave) TRY(leave(e));
    }
    return {};
}

// Keeps the first failure of many.
void keepFirst(Result<void>& first, Result<void> r) {
    if (first && !r) first = std::move(r);
}

}  // namespace

EntryKind entryKindFromWindows(std::uint32_t attributes, std::uint32_t reparseTag) {
    if (attributes == kInvalidAttributes) return EntryKind::Missing;
    if (attributes & kAttrReparsePoint) {
        if (reparseTag == 0 || reparseTag == kTagSymlink || reparseTag == kTagMountPoint || (reparseTag & kTagNameSurrogate))
            return EntryKind::Link;
    }
    if (attributes & kAttrDirectory) return EntryKind::Folder;
    if (attributes & kAttrDevice) return EntryKind::Other;
    return EntryKind::File;
}

Result<void> walkTree(const std::string& root, const TreeVisitor& visit, const TreeVisitor& leave) {
    return walkIn(root, "", visit, leave);
}

Result<void> removeTree(const std::string& path) {
    switch (entryKind(path)) {
        case EntryKind::Missing: return {};
        case EntryKind::Link: return removeLink(path);
        case EntryKind::Folder: break;
        default: return removeFile(path);
    }
    Result<void> first;
    auto names = listDir(path);
    if (!names) keepFirst(first, std::unexpected(std::move(names.error())));
    else
        for (const auto& name : *names) keepFirst(first, removeTree(join(path, name)));
    if (!first) return first;
    return removeDir(path);
}

Result<void> copyTree(const std::string& from, const std::string& to) {
    TRY(makeDirs(to, 0755));
    return walkTree(from, [&](const TreeEntry& e) -> Result<void> {
        const std::string target = join(to, e.relative);
        switch (e.kind) {
            case EntryKind::Folder: return makeDirs(target, 0755);
            case EntryKind::File: return copyFile(e.path, target, true);
            default: return {};  // links, devices and the like stay behind
        }
    });
}

// The deadline of the thread's innermost HeldFileDeadline.
namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> heldDeadline;
}  // namespace

HeldFileDeadline::HeldFileDeadline(std::chrono::milliseconds total) : outer_(heldDeadline) {
    const auto mine = std::chrono::steady_clock::now() + total;
    if (!heldDeadline || mine < *heldDeadline) heldDeadline = mine;
}

HeldFileDeadline::~HeldFileDeadline() { heldDeadline = outer_; }

std::optional<std::chrono::steady_clock::time_point> HeldFileDeadline::current() { return heldDeadline; }

}  // namespace core
