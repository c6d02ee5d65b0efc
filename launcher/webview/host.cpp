#include "launcher/webview/host.h"

#include <exception>
#include <tuple>
#include <utility>

#include "launcher/core/json.h"
#include "launcher/core/log.h"

namespace webview {

namespace {

// One call from the page.
struct RpcMessage {
    int64_t ID = 0;              // the page's sequence number for this call
    std::string Method;          // the bound name
    std::vector<core::json::Value> Params;  // one raw value per argument, decoded per parameter later
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("id", &RpcMessage::ID), core::json::field("method", &RpcMessage::Method),
                          core::json::field("params", &RpcMessage::Params)};
    }
};

// Runs the page's side of one binding at the start of every page: window._rpc holds the calls
// waiting for an answer under their sequence numbers (shared by all names, from 1 on each page),
// and window[name] sends the call to the host and returns its promise.
constexpr std::string_view kStubBody =
    " var RPC = window._rpc = (window._rpc || {nextSeq: 1});"
    " window[name] = function() {"
    " var seq = RPC.nextSeq++;"
    " var promise = new Promise(function(resolve, reject) { RPC[seq] = {resolve: resolve, reject: reject}; });"
    " window.external.invoke(JSON.stringify({id: seq, method: name, params: Array.prototype.slice.call(arguments)}));"
    " return promise;"
    " }; })()";

// Runs a function that belongs to the caller (a binding, a queued function) and keeps any exception
// it throws on this side of the toolkit's C frames.
template <class F>
bool guarded(std::string_view what, F&& f) {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        core::log("webview: {}: {}", what, e.what());
    } catch (...) {
        core::log("webview: {}: unknown exception", what);
    }
    return false;
}

}  // namespace

std::string bindingStub(std::string_view name) {
    std::string s = "(function() { var name = ";
    s += core::json::jsString(name);
    s += ";";
    s += kStubBody;
    return s;
}

Host::Host(std::unique_ptr<Browser> browser, bool autofocus) : browser_(std::move(browser)), autofocus_(autofocus) {
    browser_->Embed(BrowserEvents{
        .message = [this](std::string text) { onMessage(text); },
        .pageReady = [this] { onPageReady(); },
        .activated =
            [this] {
                if (autofocus_) browser_->Focus();
            },
    });
}

Host::~Host() { shared_->alive = false; }

void Host::BindRaw(std::string name, Binding f) {
    std::string stub = bindingStub(name);
    {
        std::lock_guard lock(shared_->m);
        shared_->bindings.insert_or_assign(std::move(name), std::make_shared<Binding>(std::move(f)));
    }
    Init(std::move(stub));
}

void Host::Dispatch(std::function<void()> f) {
    {
        std::lock_guard lock(shared_->m);
        shared_->queue.push_back(std::move(f));
    }
    browser_->Post([s = shared_] { drain(*s); });
}

void Host::drain(Shared& s) {
    if (!s.alive) return;
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(s.m);
        taken.swap(s.queue);
    }
    for (auto& f : taken) {
        if (!s.alive) return;  // a queued function ended the host
        guarded("queued function", f);
    }
}

Answer Host::callBinding(const std::string& method, std::span<const core::json::Value> params) {
    std::shared_ptr<Binding> f;
    {
        std::lock_guard lock(shared_->m);
        auto it = shared_->bindings.find(method);
        if (it != shared_->bindings.end()) f = it->second;
    }
    if (!f) return std::string("null");
    return (*f)(params);
}

void Host::onMessage(const std::string& text) {
    RpcMessage msg;
    if (auto r = core::json::decode(text, msg); !r) {
        core::log("invalid RPC message: {}", r.error());
        return;
    }
    Answer answer = std::string("null");
    if (!guarded("binding " + msg.Method, [&] { answer = callBinding(msg.Method, msg.Params); }))
        answer = core::fail("binding {} failed", msg.Method);

    std::string id = std::to_string(msg.ID);
    std::string script = "window._rpc[" + id + "]";
    if (answer) script += ".resolve(" + *answer + ")";
    else script += ".reject(" + core::json::jsString(answer.error().text()) + ")";
    script += "; window._rpc[" + id + "] = undefined";
    Dispatch([this, script = std::move(script)] { Eval(script); });
}

// Scripts evaluated between SetHtml and the new page's readiness would run in the old document or
// in a new one whose own script has not defined its functions yet (the state push at start-up comes
// right after SetHtml). They wait in `held_` and run, in order, when the backend reports that the
// page it was last given has run its own scripts.
void Host::SetHtml(std::string html) {
    holding_ = true;
    browser_->NavigateToString(html);
}

void Host::Eval(std::string script) {
    if (holding_) held_.push_back(std::move(script));
    else browser_->Eval(script);
}

void Host::onPageReady() {
    if (!holding_) return;
    holding_ = false;
    auto held = std::exchange(held_, {});
    for (const auto& s : held) browser_->Eval(s);
}

void Host::Destroy() { browser_->Close(); }
void Host::Hide() { browser_->Hide(); }
void Host::Init(std::string script) { browser_->Init(script); }
void Host::Navigate(std::string url) { browser_->Navigate(url); }
void Host::Run() { browser_->Run(); }
void Host::SetSize(int width, int height, Hint hint) { browser_->SetSize(width, height, hint); }
void Host::SetTitle(std::string title) { browser_->SetTitle(title); }
void Host::Show() { browser_->Show(); }
void Host::Terminate() { browser_->Quit(); }
void* Host::Window() { return browser_->Window(); }

}  // namespace webview
