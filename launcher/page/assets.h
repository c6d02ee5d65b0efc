// Files compiled into the launcher.
#pragma once

#include <string_view>

namespace page {

// The project's configuration document as shipped.
std::string_view projectJson();

// The launcher's page: one HTML text with its first "__BACKGROUND__" still to be replaced.
std::string_view indexHtml();

// The page's background picture, a JPEG.
std::string_view backgroundJpeg();

}  // namespace page
