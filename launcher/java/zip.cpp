// The ZIP reader: the central directory is the table of contents, each entry's data is found through
// its local header and streamed to its file in pieces, stored or inflated, and checked against the
// CRC-32 and size the directory records. Names go through the same containment rules as every
// other extraction of the launcher.
#include "launcher/java/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/fs.h"
#include "launcher/core/path.h"

namespace java {

namespace {

// The inflater of one entry, ended when dropped.
struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 64 * 1024;

constexpr unsigned kUnixHost = 3;        // "version made by", high byte
constexpr std::uint32_t kTypeMask = 0170000;  // the Unix file type in the external attributes' high half
constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeFolder = 0040000;
constexpr std::uint32_t kTypeLink = 0120000;

std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
           (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

core::Error suspicious(std::string_view name) {
    return core::Error(fmt::format("подозрительный путь в архиве: {}", name));
}

core::Error damaged(const std::string& archive, std::string_view what) {
    return core::Error(fmt::format("архив {} повреждён: {}", archive, what));
}

// Exactly `n` bytes at `offset`; a file that ends before is a damaged archive.
core::Result<void> readExact(const core::InFile& f, std::uint64_t offset, char* buf, size_t n, std::string_view what) {
    const size_t got = TRY(f.readAt(offset, buf, n));
    if (got != n) return core::fail(damaged(f.path(), fmt::format("{} за концом файла", what)));
    return {};
}

// Where the central directory is and how many entries it has.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

core::Result<Directory> findDirectory(const core::InFile& f) {
    const std::string& path = f.path();
    if (f.size() < kEndSize) return core::fail(damaged(path, "нет конца центрального каталога"));
    // The end record is the last thing in the file, followed only by a comment of at most 64 KiB.
    const std::uint64_t tailSize = std::min<std::uint64_t>(f.size(), 0xFFFF + kEndSize);
    const std::uint64_t tailStart = f.size() - tailSize;
    std::vector<char> tail(static_cast<size_t>(tailSize));
    TRY(readExact(f, tailStart, tail.data(), tail.size(), "конец архива"));

    // Searched from the back: first a record whose comment ends the file exactly, then any record
    // whose comment fits (some writers leave bytes after it).
    auto search = [&](bool exact) -> std::optional<size_t> {
        for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
            const char* p = tail.data() + at;
            if (le32(p) != kEndSig) continue;
            const size_t end = at + kEndSize + le16(p + 20);
            if (exact ? end == tail.size() : end <= tail.size()) return at;
        }
        return std::nullopt;
    };
    auto found = search(true);
    if (!found) found = search(false);
    if (!found) return core::fail(damaged(path, "нет конца центрального каталога"));
    const size_t at = *found;
    const char* end = tail.data() + at;
    const std::uint64_t endPos = tailStart + at;
    std::uint32_t disk = le16(end + 4), dirDisk = le16(end + 6);
    Directory d{le32(end + 16), le32(end + 12), le16(end + 10)};
    std::uint64_t diskEntries = le16(end + 8);
    std::uint64_t dirEnd = endPos;

    // A ZIP64 archive puts a locator right before the end record, pointing at the ZIP64 end record.
    if (endPos >= kEnd64LocatorSize) {
        char loc[kEnd64LocatorSize];
        TRY(readExact(f, endPos - kEnd64LocatorSize, loc, sizeof loc, "конец архива"));
        if (le32(loc) == kEnd64LocatorSig) {
            const std::uint64_t end64Pos = le64(loc + 8);
            if (le32(loc + 4) != 0 || le32(loc + 16) > 1) return core::fail("архив {}: многотомные архивы не поддерживаются", path);
            if (end64Pos > endPos - kEnd64LocatorSize || endPos - kEnd64LocatorSize - end64Pos < kEnd64Size)
                return core::fail(damaged(path, "неверный конец центрального каталога ZIP64"));
            char e64[kEnd64Size];
            TRY(readExact(f, end64Pos, e64, sizeof e64, "конец каталога ZIP64"));
            if (le32(e64) != kEnd64Sig) return core::fail(damaged(path, "неверный конец центрального каталога ZIP64"));
            disk = le32(e64 + 16);
            dirDisk = le32(e64 + 20);
            diskEntries = le64(e64 + 24);
            d = Directory{le64(e64 + 48), le64(e64 + 40), le64(e64 + 32)};
            dirEnd = end64Pos;
        }
    }
    if (disk != 0 || dirDisk != 0 || diskEntries != d.entries)
        return core::fail("архив {}: многотомные архивы не поддерживаются", path);
    if (d.offset > dirEnd || d.size > dirEnd - d.offset)
        return core::fail(damaged(path, "центральный каталог за пределами файла"));
    return d;
}

// One entry of the central directory, as far as extraction needs it.
struct Entry {
    std::string name;
    unsigned host = 0;  // the system the archive was made on
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint32_t attributes = 0;  // external attributes
};

// Reads the entry at `pos`, moving `pos` past it. Sizes and the offset that do not fit 32 bits come
// from the ZIP64 extra field.
core::Result<Entry> readEntry(const core::InFile& f, std::uint64_t& pos, std::uint64_t dirEnd) {
    const std::string& path = f.path();
    if (dirEnd - pos < kCentralSize) return core::fail(damaged(path, "неверная запись центрального каталога"));
    char h[kCentralSize];
    TRY(readExact(f, pos, h, sizeof h, "центральный каталог"));
    if (le32(h) != kCentralSig) return core::fail(damaged(path, "неверная запись центрального каталога"));
    const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (dirEnd - pos - kCentralSize < nameLen + extraLen + commentLen)
        return core::fail(damaged(path, "неверная запись центрального каталога"));
    std::string var(nameLen + extraLen, '\0');
    TRY(readExact(f, pos + kCentralSize, var.data(), var.size(), "центральный каталог"));
    pos += kCentralSize + nameLen + extraLen + commentLen;

    Entry e;
    e.name = var.substr(0, nameLen);
    e.host = le16(h + 4) >> 8;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.packedSize = le32(h + 20);
    e.size = le32(h + 24);
    e.localOffset = le32(h + 42);
    e.attributes = le32(h + 38);
    const bool wideSize = e.size == 0xFFFFFFFF, widePacked = e.packedSize == 0xFFFFFFFF, wideOffset = e.localOffset == 0xFFFFFFFF;
    if (le16(h + 34) != 0 && le16(h + 34) != 0xFFFF) return core::fail("архив {}: многотомные архивы не поддерживаются", path);
    if (wideSize || widePacked || wideOffset) {
        std::string_view extra = std::string_view(var).substr(nameLen);
        bool seen = false;
        while (extra.size() >= 4) {
            const std::uint16_t id = le16(extra.data()), len = le16(extra.data() + 2);
            if (len > extra.size() - 4) break;
            if (id == 0x0001) {
                std::string_view v = extra.substr(4, len);
                auto take = [&](std::uint64_t& field) {
                    if (v.size() < 8) return false;
                    field = le64(v.data());
                    v.remove_prefix(8);
                    return true;
                };
                seen = (!wideSize || take(e.size)) && (!widePacked || take(e.packedSize)) && (!wideOffset || take(e.localOffset));
                break;
            }
            extra.remove_prefix(4 + static_cast<size_t>(len));
        }
        if (!seen) return core::fail(damaged(path, fmt::format("нет размеров ZIP64 у записи {}", e.name)));
    }
    return e;
}

// True when every folder above `path` below `base` that exists is a real folder, not a link or a
// junction: a write to `path` then lands exactly where its cleaned name says.
bool realFoldersAbove(const std::string& base, const std::string& path) {
    std::string prefix = base;
    std::string_view rest = std::string_view(path).substr(base.size() + 1);
    for (;;) {
        const size_t k = rest.find_first_of("/\\");
        if (k == std::string_view::npos) return true;
        prefix.push_back(core::kPathSep);
        prefix.append(rest.substr(0, k));
        rest.remove_prefix(k + 1);
        switch (core::entryKind(prefix)) {
            case core::EntryKind::Missing:
                return true;
            case core::EntryKind::Folder:
                break;
            default:
                return false;
        }
    }
}

// Makes room for a file at `path`: a file there goes (the last of repeated names wins), a folder or
// anything else there is refused.
core::Result<void> clearSpot(const std::string& path, std::string_view name) {
    switch (core::entryKind(path)) {
        case core::EntryKind::Missing:
            return {};
        case core::EntryKind::File:
            return core::removeFile(path);
        default:
            return core::fail(suspicious(name));
    }
}

// Streams the entry's data from the archive into `out`, checking its size and CRC-32 on the way.
core::Result<void> copyEntry(const core::InFile& f, const Entry& e, std::uint64_t dataPos, core::OutFile& out) {
    const std::string& path = f.path();
    std::vector<char> in(kChunk);
    std::uint64_t left = e.packedSize;
    std::uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto emit = [&](const char* p, size_t n) -> core::Result<void> {
        if (n > e.size - written) return core::fail(damaged(path, fmt::format("размер записи {} не совпал", e.name)));
        written += n;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        return out.write(std::string_view(p, n));
    };
    auto nextPiece = [&]() -> core::Result<size_t> {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, in.size()));
        TRY(readExact(f, dataPos, in.data(), n, fmt::format("данные записи {}", e.name)));
        dataPos += n;
        left -= n;
        return n;
    };

    if (e.method == 0) {
        if (e.packedSize != e.size) return core::fail(damaged(path, fmt::format("размер записи {} не совпал", e.name)));
        while (left > 0) {
            const size_t n = TRY(nextPiece());
            TRY(emit(in.data(), n));
        }
    } else {
        Inflater inf;
        if (!inf.ready) return core::fail("архив {}: нет памяти для распаковки", path);
        std::vector<char> outBuf(kChunk);
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (inf.z.avail_in == 0) {
                if (left == 0) return core::fail(damaged(path, fmt::format("сжатые данные записи {} обрываются", e.name)));
                const size_t n = TRY(nextPiece());
                inf.z.next_in = reinterpret_cast<Bytef*>(in.data());
                inf.z.avail_in = static_cast<uInt>(n);
            }
            inf.z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            inf.z.avail_out = static_cast<uInt>(outBuf.size());
            rc = inflate(&inf.z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return core::fail(damaged(path, fmt::format("испорчены сжатые данные записи {}", e.name)));
            TRY(emit(outBuf.data(), outBuf.size() - inf.z.avail_out));
        }
    }
    if (written != e.size) return core::fail(damaged(path, fmt::format("размер записи {} не совпал", e.name)));
    if (crc != e.crc) return core::fail(damaged(path, fmt::format("контрольная сумма записи {} не совпала", e.name)));
    return {};
}

// Where the entry's data starts, read from its local header.
core::Result<std::uint64_t> dataStart(const core::InFile& f, const Entry& e, std::uint64_t dirOffset) {
    char h[kLocalSize];
    TRY(readExact(f, e.localOffset, h, sizeof h, fmt::format("запись {}", e.name)));
    if (le32(h) != kLocalSig) return core::fail(damaged(f.path(), fmt::format("неверный заголовок записи {}", e.name)));
    const std::uint64_t start = e.localOffset + kLocalSize + le16(h + 26) + le16(h + 28);
    if (start > dirOffset || e.packedSize > dirOffset - start)
        return core::fail(damaged(f.path(), fmt::format("данные записи {} за пределами файла", e.name)));
    return start;
}

}  // namespace

core::Result<void> extractZip(const std::string& archive, const std::string& target) {
    const char sep = core::kPathSep;
    const core::InFile f = TRY(core::InFile::open(archive));
    const Directory dir = TRY(findDirectory(f));
    const std::string base = core::cleanPath(target);
    TRY(core::makeDirs(base, 0755));

    std::uint64_t pos = dir.offset;
    const std::uint64_t dirEnd = dir.offset + dir.size;
    for (std::uint64_t i = 0; i < dir.entries; ++i) {
        const Entry e = TRY(readEntry(f, pos, dirEnd));
        const std::string& name = e.name;

        // A colon can only be a drive ("C:x") or, on Windows, a second data stream of a file.
        if (name.find(':') != std::string::npos) return core::fail(suspicious(name));
        auto dest = core::containedJoin(base, name, sep);
        if (!dest || !realFoldersAbove(base, *dest)) return core::fail(suspicious(name));

        const std::uint32_t unixMode = e.attributes >> 16;
        const std::uint32_t type = unixMode & kTypeMask;
        const bool folder = name.back() == '/' || name.back() == '\\' || type == kTypeFolder;
        if (type == kTypeLink) return core::fail(suspicious(name));
        if (type != 0 && type != kTypeFile && type != kTypeFolder)
            return core::fail("неподдерживаемая запись в архиве: {}", name);
        if (e.flags & 0x0001) return core::fail("архив {}: запись {} зашифрована", archive, name);

        if (folder) {
            switch (core::entryKind(*dest)) {
                case core::EntryKind::Missing:
                    TRY(core::makeDirs(*dest, 0755));
                    break;
                case core::EntryKind::Folder:
                    break;
                default:
                    return core::fail(suspicious(name));
            }
            continue;
        }
        if (e.method != 0 && e.method != 8)
            return core::fail("архив {}: запись {} сжата неподдерживаемым способом {}", archive, name, e.method);
        const std::uint64_t start = TRY(dataStart(f, e, dir.offset));

        // Permission bits come from archives made on Unix; Windows keeps none.
        unsigned mode = 0644;
        if (e.host == kUnixHost && unixMode != 0) mode = unixMode & 0777;
        TRY(core::makeDirs(core::dirName(*dest, sep), 0755));
        TRY(clearSpot(*dest, name));
        core::OutFile out = TRY(core::OutFile::create(*dest, mode));
        TRY(copyEntry(f, e, start, out));
        TRY(out.close());
    }
    return {};
}

}  // namespace java
