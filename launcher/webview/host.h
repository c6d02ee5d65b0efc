// The host behind WebView: the script bridge, the dispatch queue and the holding back of scripts
// until a new page is ready, over one Browser backend. Internal to launcher/webview.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/webview/browser.h"
#include "launcher/webview/webview.h"

namespace webview {

// The document-creation script that defines the page function `name` of a binding.
std::string bindingStub(std::string_view name);

class Host : public virtual WebView {
public:
    Host(std::unique_ptr<Browser> browser, bool autofocus);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void BindRaw(std::string name, Binding f) override;
    void Destroy() override;
    void Dispatch(std::function<void()> f) override;
    void Eval(std::string script) override;
    void Hide() override;
    void Init(std::string script) override;
    void Navigate(std::string url) override;
    void Run() override;
    void SetHtml(std::string html) override;
    void SetSize(int width, int height, Hint hint) override;
    void SetTitle(std::string title) override;
    void Show() override;
    void Terminate() override;
    void* Window() override;

protected:
    Browser& browser() { return *browser_; }

private:
    // What Dispatch shares with the wake-ups it posts: a wake-up may still be pending when the
    // host is gone, and then finds `alive` false and runs nothing.
    struct Shared {
        std::mutex m;  // guards bindings and queue; held only to change them or to swap the queue out
        std::map<std::string, std::shared_ptr<Binding>, std::less<>> bindings;
        std::vector<std::function<void()>> queue;
        std::atomic<bool> alive{true};
    };
    static void drain(Shared& s);

    void onMessage(const std::string& text);
    void onPageReady();
    Answer callBinding(const std::string& method, std::span<const core::json::Value> params);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::unique_ptr<Browser> browser_;
    bool autofocus_;
    // Between SetHtml and the new page's readiness scripts wait here, in order.
    bool holding_ = false;
    std::vector<std::string> held_;
};

}  // namespace webview
