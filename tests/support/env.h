// This process's id, for names of scratch folders, on both systems; environment variables are
// set through saved_env.h.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "tests/support/saved_env.h"

namespace testsupport {

inline long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

inline void setEnv(const char* name, const std::string& value) { testenv::set(name, value); }

}  // namespace testsupport
