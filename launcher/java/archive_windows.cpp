// Windows receives its Java runtime as a ZIP archive, read by the launcher's own ZIP reader.
#include "launcher/java/archive.h"
#include "launcher/java/zip.h"

namespace java {

core::Result<void> extractArchive(const std::string& archive, const std::string& target, ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::Zip:
            return extractZip(archive, target);
        case ArchiveKind::TarGz:
            break;
    }
    return core::fail("архив {}: .tar.gz на Windows не распаковывается", archive);
}

}  // namespace java
