// Files compiled into the launcher.
#pragma once

#include <string_view>

namespace page {

// The project's configuration document as shipped.
std::string_view projectJson();

}  // namespace page
