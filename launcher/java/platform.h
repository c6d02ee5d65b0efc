// What the Java runtime step takes from the operating system: which Adoptium build to ask for,
// which archive kind it comes in, and where the runtime keeps its executable and marker.
#pragma once

#include <string>
#include <string_view>

namespace java {

enum class ArchiveKind { Zip, TarGz };

struct RuntimePlatform {
    std::string_view os;          // Adoptium's "os" value
    ArchiveKind archive;          // the kind of archive Adoptium publishes for it
    char sep;                     // the separator of the relative paths below
    std::string_view executable;  // the Java executable, relative to a runtime folder
    std::string_view marker;      // the completeness marker, relative to a runtime folder
};

inline constexpr RuntimePlatform kWindowsRuntime{"windows", ArchiveKind::Zip, '\\', "bin\\javaw.exe", "lib\\jvm.cfg"};
inline constexpr RuntimePlatform kLinuxRuntime{"linux", ArchiveKind::TarGz, '/', "bin/java", "lib/jvm.cfg"};

// The descriptor of the system the launcher runs on.
const RuntimePlatform& runtimePlatform();

// The Adoptium request for the latest Java 21 JRE of that platform, below the API's base address.
std::string adoptiumURL(std::string_view base, const RuntimePlatform& p);

// The file name of the Java executable ("javaw.exe", "java"), as the failure texts name it.
std::string_view executableName(const RuntimePlatform& p);

}  // namespace java
