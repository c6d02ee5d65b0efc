// On Linux a child reads the bytes it is given: UTF-8 text passes as it is. Java takes the
// encoding of file names from the locale; its children get a UTF-8 one (see the launch of Java).
#include "launcher/core/codepage.h"

namespace core {

unsigned systemCodePage() { return 65001; }

SystemText toSystemText(std::string_view utf8) { return {std::string(utf8), true}; }

Result<std::string> systemReadablePath(const std::string& path) { return path; }

std::size_t longestJavaFolder() { return 4096; }

}  // namespace core
