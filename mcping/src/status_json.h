// The status response's JSON text, read into a Status.
#pragma once

#include <optional>
#include <string_view>

#include "mcping/mcping.h"

namespace mcping::detail {

// Reads players → max, online, sample → name and version → name from text, leniently: keys match
// without regard to ASCII letter case, a repeated key's last value wins, invalid UTF-8 and lone
// surrogate escapes inside strings become U+FFFD. Malformed JSON or a read member of the wrong type
// gives nothing. The result is online, with Names always present.
std::optional<Status> parseStatus(std::string_view text);

}  // namespace mcping::detail
