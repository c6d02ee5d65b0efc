// The entry point on Windows: the arguments as UTF-16 from the system, turned into UTF-8, and the
// console told to show UTF-8 output.
#include <windows.h>

#include "launcher/core/win32.h"
#include "tools/admin/entry.h"

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(core::win32::narrow(argv[i]));
    return admin::run(args);
}
