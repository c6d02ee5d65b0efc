// Text from outside (names and messages from servers, the game's output) made safe to show: it
// can neither start a line of its own in the log, nor drive a terminal, nor turn the rest of a line
// around.
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` with every control character but tab (C0, DEL and C1, U+0080 to U+009F), every
// bidirectional embedding, override and isolate (U+202A to U+202E, U+2066 to U+2069) and every byte
// that is not part of well-formed UTF-8 replaced by U+FFFD. With `keepLineFeeds`, "\n" stays: for
// the launcher's own texts of several lines, never for one from outside.
std::string plainText(std::string_view text, bool keepLineFeeds = false);

// plainText on one line: line breaks and tabs become spaces, a run of spaces one, and none is
// left at either end. For a text from outside that the launcher shows in a line of its own.
std::string oneLine(std::string_view text);

// `text` with the credentials of every web address in it masked: the user-info before a host
// ("https://user:password@host/") becomes "***@", and the value of every query parameter whose
// name holds token, key, password, pass, sig, signature, auth or secret (in any letter case)
// becomes "***". An address runs from its scheme ("name://") to the next white space or quote,
// less the punctuation that ends a sentence. Everything else stays as it is.
std::string maskCredentials(std::string_view text);

}  // namespace core
