// The command line after the system's entry point has turned it into UTF-8 texts (the program's
// name left out).
#pragma once

#include <string>
#include <vector>

namespace admin {

int run(const std::vector<std::string>& args);

}  // namespace admin
