// Extraction of a downloaded runtime archive: a tar built from the input (entry kinds, names, link
// targets and contents all chosen by it) is extracted into a folder, and afterwards nothing may exist
// outside that folder and no symbolic link in it may lead out of it.
//
// The input is a sequence of entries: a kind byte (file, folder, symbolic link, hard link), a
// length byte and the name, then a length byte and the link target or the file's contents.
//
// The target folder sits 100 folders deep in a temporary folder: a name of at most 255 bytes
// cannot climb out of that, so a containment fault shows up as something left in the chain instead
// of a write elsewhere on the machine.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher/core/fs.h"
#include "launcher/java/archive.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 100;

struct Entry {
    unsigned kind = 0;  // 0 file, 1 folder, 2 symbolic link, 3 hard link
    std::string name;
    std::string extra;  // link target or contents
};

std::vector<Entry> entriesOf(std::string_view in) {
    std::vector<Entry> out;
    auto take = [&](std::string& s) {
        if (in.empty()) return false;
        size_t n = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n = std::min(n, in.size());
        s.assign(in.substr(0, n));
        in.remove_prefix(n);
        return true;
    };
    while (in.size() >= 2 && out.size() < 64) {
        Entry e;
        e.kind = static_cast<unsigned char>(in.front()) % 4;
        in.remove_prefix(1);
        if (!take(e.name)) break;
        if (e.kind != 1 && !take(e.extra)) break;
        out.push_back(std::move(e));
    }
    return out;
}

// The tar (pax) bytes for the entries; empty when libarchive refuses to write them.
std::string tarOf(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
    auto sink = [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    if (archive_write_open2(a, &out, nullptr, sink, nullptr, nullptr) != ARCHIVE_OK) {
        archive_write_free(a);
        return {};
    }
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_perm(ae, 0644);
        switch (e.kind) {
            case 0:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.extra.size()));
                break;
            case 1: archive_entry_set_filetype(ae, AE_IFDIR); break;
            case 2:
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.extra.c_str());
                break;
            default:
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_hardlink(ae, e.extra.c_str());
                break;
        }
        if (archive_write_header(a, ae) == ARCHIVE_OK && e.kind == 0)
            archive_write_data(a, e.extra.data(), e.extra.size());
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// One temporary folder for the whole run (in memory where /dev/shm exists): the chain of folders
// stays, the target folder goes after every input.
struct Sandbox {
    fs::path root;    // the temporary folder
    fs::path target;  // root/d/d/…/d/t
    fs::path archive;
    Sandbox() {
        std::error_code ec;
        fs::path tmp = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (tmp / "fuzz-archive-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        archive = root / "in.tar";
        target = root;
        for (int i = 0; i < kDepth; ++i) target /= "d";
        target /= "t";
        fs::create_directories(target.parent_path(), ec);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Where a link leads, following every link on the way that exists; a dangling link by what its
// target names.
bool leadsInside(const fs::path& link, const fs::path& inside) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return false;
    fs::path from = fs::canonical(link.parent_path(), ec);
    if (ec) return false;
    fs::path resolved = fs::weakly_canonical(target.is_absolute() ? target : from / target, ec);
    if (ec) return true;  // a loop of links leads nowhere
    return resolved.string().starts_with(inside.string() + "/");
}

void check(const Sandbox& box) {
    std::error_code ec;
    // The chain down to the target holds nothing else.
    fs::path level = box.root;
    for (int i = 0; i <= kDepth; ++i) {
        for (const auto& e : fs::directory_iterator(level, ec)) {
            auto name = e.path().filename();
            bool expected = (i < kDepth ? name == "d" : name == "t") || (i == 0 && e.path() == box.archive);
            if (!expected) {
                std::fprintf(stderr, "archive wrote outside its folder: %s\n", e.path().c_str());
                std::abort();
            }
        }
        level /= (i < kDepth ? "d" : "t");
    }
    if (!fs::exists(box.target)) return;
    fs::path target = fs::canonical(box.target, ec);
    if (ec) std::abort();
    for (auto it = fs::recursive_directory_iterator(box.target, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec) && !leadsInside(it->path(), target)) {
            std::fprintf(stderr, "link leads outside: %s\n", it->path().c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = entriesOf(std::string_view(reinterpret_cast<const char*>(data), size));
    if (entries.empty()) return 0;
    std::string tar = tarOf(entries);
    if (tar.empty()) return 0;
    static Sandbox box;
    std::error_code ec;
    fs::remove_all(box.target, ec);
    if (ec || !core::writeFile(box.archive.string(), tar, 0644)) std::abort();
    (void)java::extractArchive(box.archive.string(), box.target.string(), java::ArchiveKind::TarGz);
    check(box);
    return 0;
}
