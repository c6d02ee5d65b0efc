// The script bridge: a message from the page ({"id":…,"method":…,"params":[…]}) decoded, its
// arguments decoded into the bound functions' parameter types, and the answer written into the
// script that settles the page's promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/core/json.h"
#include "launcher/webview/webview.h"

namespace {

struct Window {
    int64_t X = 0;
    int64_t Y = 0;
    std::optional<std::string> Title;
    std::vector<std::map<std::string, double>> Marks;
    static constexpr auto jsonFields() {
        using core::json::field;
        return std::tuple{field("x", &Window::X), field("y", &Window::Y), field("title", &Window::Title),
                          field("marks", &Window::Marks)};
    }
};

// A fresh host per input, with bindings of the parameter and result types the launcher uses.
std::unique_ptr<webview::HeadlessView> newView() {
    auto h = webview::NewHeadless();
    h->Bind("setMemory", [](int64_t mib) { (void)mib; });
    h->Bind("openSite", [](std::string path) { return path; });
    h->Bind("flag", [](bool b, uint16_t port) { return b ? static_cast<int64_t>(port) : -1; });
    h->Bind("ratio", [](double d) { return d; });
    h->Bind("place", [](Window w) { return w; });
    h->Bind("names", [](std::vector<std::string> names) { return names; });
    h->Bind("sum", [](std::string label, webview::Variadic<int32_t> xs) {
        int64_t total = 0;
        for (int32_t x : xs) total += x;
        return label + std::to_string(total);
    });
    h->Bind("fails", [](std::string why) -> core::Result<void> { return core::fail("{}", why); });
    h->Bind("raw", [](core::json::Value v) { return v; });
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto v = newView();
    v->postMessage(std::string(reinterpret_cast<const char*>(data), size));
    v->drain();
    // At most one script per message: none when the message cannot be read.
    auto evals = v->evals();
    if (evals.size() > 1) std::abort();
    if (evals.size() == 1) {
        // window._rpc[ID].resolve(JSON) or .reject("text"); window._rpc[ID] = undefined
        const std::string& s = evals.back();
        const std::string_view head = "window._rpc[";
        if (!s.starts_with(head)) std::abort();
        size_t close = s.find(']');
        size_t open = s.find('(');
        size_t end = s.rfind("); window._rpc[");
        if (close == std::string::npos || open == std::string::npos || end == std::string::npos || end < open)
            std::abort();
        std::string_view id(s.data() + head.size(), close - head.size());
        if (id.empty() || id.find_first_not_of("-0123456789") != std::string_view::npos) std::abort();
        std::string_view payload(s.data() + open + 1, end - open - 1);
        if (!nlohmann::json::accept(payload)) std::abort();
    }
    return 0;
}
