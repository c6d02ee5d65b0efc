// The status response's JSON text read into a Status, then written for the page: whatever a server
// sends, the page gets a well-formed JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcping/mcping.h"
#include "mcping/src/status_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto status = mcping::detail::parseStatus(text);
    if (!status) return 0;
    if (!status->Online || !status->Names) std::abort();
    std::string page = mcping::toJson(*status);
    auto doc = nlohmann::json::parse(page, nullptr, false);
    if (doc.is_discarded()) std::abort();
    // The page's text carries the same values that were read.
    if (doc["players"] != status->Players || doc["max"] != status->Max || doc["version"] != status->Version)
        std::abort();
    if (doc["names"].size() != status->Names->size()) std::abort();
    for (auto c : page)
        if (c == '<' || c == '>' || c == '&') std::abort();  // escaped for the page
    return 0;
}
