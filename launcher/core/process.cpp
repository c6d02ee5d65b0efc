// Starting a child, the part both systems share; the rest is in process_posix.cpp and
// process_windows.cpp.
#include "launcher/core/process.h"

namespace core {

Result<Process> Process::start(std::span<const std::string> argv, const ProcessOptions& options) {
    if (argv.empty()) return fail("нечего запускать");
    if (options.out == Output::ToStdout) return fail("стандартный вывод не может идти в себя");
    return startChecked(argv, options);
}

}  // namespace core
