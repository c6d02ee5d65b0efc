// Environment variables in tests that tell an empty value from an unset one, and put back what they
// changed. On Windows the launcher reads the process environment through the wide calls, so the
// variables are set there (where, unlike through the C runtime, a variable can hold the empty text).
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "launcher/core/win32.h"
#else
#include <unistd.h>
#endif

namespace testenv {

// The variable's value; nullopt when unset.
inline std::optional<std::string> get(const char* name) {
#ifdef _WIN32
    std::wstring w = core::win32::widen(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(w.c_str(), v.data(), n);
    v.resize(n);
    return core::win32::narrow(v);
#else
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

inline void set(const char* name, const std::string& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(core::win32::widen(name).c_str(), core::win32::widen(value).c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset(const char* name) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(core::win32::widen(name).c_str(), nullptr);
#else
    ::unsetenv(name);
#endif
}

inline unsigned long processId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Remembers variables and puts them back as they were when dropped.
class Saved {
public:
    explicit Saved(std::initializer_list<const char*> names) {
        for (const char* n : names) saved_.emplace_back(n, get(n));
    }
    ~Saved() {
        for (const auto& [name, value] : saved_) {
            if (value) set(name.c_str(), *value);
            else unset(name.c_str());
        }
    }
    Saved(const Saved&) = delete;
    Saved& operator=(const Saved&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testenv
