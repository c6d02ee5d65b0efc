// The check that tells the launcher's own "servers.dat" from one the player changed, on arbitrary
// file contents: it must never read past the end, and it must recognise exactly the files that the
// launcher writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/launch/servers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Any contents: no read past the end (copied so that one is caught at the input's own end).
    std::string content(input);
    (void)launch::untouched(std::string_view(content));

    // The input as an address: the launcher's own file for it is recognised, and any change to it
    // (a byte more, a byte less) makes it the player's.
    std::string own = launch::serversDat(input);
    if (!launch::untouched(own)) std::abort();
    if (launch::untouched(own + '\0')) std::abort();
    if (launch::untouched(std::string_view(own).substr(0, own.size() - 1))) std::abort();
    return 0;
}
