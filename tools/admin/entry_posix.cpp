// The entry point on POSIX systems: the arguments are the bytes the shell gave, UTF-8 here.
#include "tools/admin/entry.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return admin::run(args);
}
