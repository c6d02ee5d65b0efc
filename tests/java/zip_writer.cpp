/*
 * Builds a ZIP archive in memory and returns it as one string. build walks the entries once,
 * appending each local header and body to one buffer while collecting the matching central
 * directory records in a second; that second buffer and the end records go last, when their
 * offsets are known. deflateRaw packs the bodies of method 8, and the put helpers write numbers
 * lowest byte first, as ZIP requires. Names are neither sorted nor checked for duplicates.
 */
#include "tests/java/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace testzip {

namespace {

// Keeps the low 16 bits only: 0x0102 becomes the bytes 02 01.
void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::string deflateRaw(const std::string& data) {
    z_stream z{};
    // Negative window bits make zlib leave out its header and checksum, which a ZIP body must not
    // have.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The bound depends on the settings above, so it is asked for after the init. It leaves room
    // for one deflate call to finish the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string build(const std::vector<Entry>& entries, const Options& options) {
    std::string file = options.prefix;
    std::string dir;
    for (const auto& e : entries) {
        const std::string packed = e.method == 8 ? deflateRaw(e.data) : e.data;
        // The CRC covers the unpacked bytes, whatever the method.
        const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const std::uint64_t size = e.size.value_or(e.data.size());
        std::uint16_t flags = e.flags;
        // Read as unsigned char, since a signed char would never reach 0x80.
        for (unsigned char c : e.name)
            if (c >= 0x80) flags |= 0x0800;
        // Taken before the header is written and counting the prefix: after 10 prefix bytes the
        // first entry is at 10.
        const std::uint64_t offset = file.size();
        const bool wide = options.zip64;
        std::string extra;
        if (wide) {
            put16(extra, 0x0001);
            // Three 8-byte values, in the order ZIP64 fixes.
            put16(extra, 24);
            put64(extra, size);
            put64(extra, packed.size());
            put64(extra, offset);
        }
        auto common = [&](std::string& s) {
            put16(s, flags);
            put16(s, e.method);
            put16(s, 0);       // time
            put16(s, 0x21);    // date: 1980-01-01
            put32(s, crc);
            // The packed size is the real one even when e.size replaces the other. All ones send
            // the reader to the ZIP64 field.
            put32(s, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
            put32(s, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
            put16(s, static_cast<std::uint32_t>(e.name.size()));
        };
        // The local header carries the sizes in its own ZIP64 field: sizes only, no offset.
        put32(file, 0x04034b50);
        put16(file, wide ? 45 : 20);
        common(file);
        if (wide) {
            // A 4-byte field header plus two 8-byte sizes.
            put16(file, 20);
            file += e.name;
            put16(file, 0x0001);
            put16(file, 16);
            put64(file, size);
            put64(file, packed.size());
        } else {
            put16(file, 0);
            file += e.name;
        }
        file += packed;

        put32(dir, 0x02014b50);
        put16(dir, (e.unixMode != 0 ? 3u << 8 : 0u) | 45u);
        put16(dir, wide ? 45 : 20);
        common(dir);
        put16(dir, static_cast<std::uint32_t>(extra.size()));
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        // The upper half holds the Unix mode: octal 0100644 (0x81A4) gives 0x81A40000.
        std::uint32_t external = e.unixMode << 16;
        if (!e.name.empty() && e.name.back() == '/') external |= 0x10;  // MS-DOS folder bit
        put32(dir, external);
        put32(dir, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
        dir += e.name;
        dir += extra;
    }
    const std::uint64_t dirOffset = file.size();
    file += dir;
    if (options.zip64) {
        const std::uint64_t end64 = file.size();
        put32(file, 0x06064b50);
        // The bytes after this field: 2+2+4+4 and four times 8.
        put64(file, 44);
        put16(file, 45);
        put16(file, 45);
        put32(file, 0);
        put32(file, 0);
        put64(file, entries.size());
        put64(file, entries.size());
        put64(file, dir.size());
        put64(file, dirOffset);
        put32(file, 0x07064b50);
        put32(file, 0);
        // The locator points back to the ZIP64 end record, hence the position saved before writing
        // it.
        put64(file, end64);
        put32(file, 1);
    }
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    put16(file, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(file, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(file, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir.size()));
    put32(file, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dirOffset));
    put16(file, static_cast<std::uint32_t>(options.comment.size()));
    file += options.comment;
    return file;
}

}  // namespace testzip
