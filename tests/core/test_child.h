// Where the Windows tests find their child program (test_child.cpp): relative to the folder of
// the running test executable, as a UTF-8 path.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "launcher/core/win32.h"

namespace ferrowyn_test {

inline std::filesystem::path ownFolder() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return std::filesystem::path(buf).parent_path();
}

// relative: the child's path from the test executable's folder.
inline std::string testChild(const std::wstring& relative = L"ferrowyn_test_child.exe") {
    return core::win32::narrow((ownFolder() / relative).lexically_normal().wstring());
}

}  // namespace ferrowyn_test
