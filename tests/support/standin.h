// The Windows tests' stand-in for Java (standin.cpp): copied to where a test wants its "java",
// with the steps it is to run written beside it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "launcher/core/fs.h"

namespace testsupport {

// The stand-in program, built in the tests' support folder, found from the running test program
// (every test program sits in a folder of its own beside that one).
inline std::filesystem::path standinProgram() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return std::filesystem::path(self).parent_path().parent_path() / L"support" / L"ferrowyn_standin.exe";
}

// Puts the stand-in at `exe` with `plan` (one step per line, see standin.cpp) beside it.
inline bool installStandin(const std::string& exe, const std::string& plan) {
    std::error_code ec;
    std::filesystem::copy_file(standinProgram(), std::filesystem::path(exe), std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && core::writeFile(exe + ".plan", plan).has_value();
}

}  // namespace testsupport
