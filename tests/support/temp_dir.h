// A fresh, empty folder for one test under the system's temporary folder, named PREFIX-XXXXXX
// with a part unique to the call; the test removes it when done.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#else
#include <unistd.h>
#endif

namespace testsupport {

inline std::string makeTempDir(std::string_view prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
    // No mkdtemp here: the process id and a counter make the name; creating the folder is the test
    // of whether it was free.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name =
            std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
        const std::filesystem::path dir = base / name;
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec) && !ec) return dir.string();
    }
#else
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr) return tmpl;
#endif
    std::fprintf(stderr, "cannot make a temporary folder for %.*s\n", static_cast<int>(prefix.size()), prefix.data());
    std::abort();
}

}  // namespace testsupport
