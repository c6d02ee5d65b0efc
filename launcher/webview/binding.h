// Turning a typed C++ callable into a binding the page can call: the arguments arrive as JSON
// values, one per parameter, and the answer leaves as JSON text or as an error that rejects the
// page's promise. Included by webview.h; nothing here touches a window.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace webview {

// What a bound function answers: the JSON text of its value ("null" when it has none), or the
// error whose text rejects the page's promise.
using Answer = core::Result<std::string>;

// A bound function with its types erased: takes the call's arguments as parsed JSON values.
using Binding = std::function<Answer(std::span<const core::json::Value> params)>;

// The last parameter of a bound function that takes any number of trailing arguments: the call
// must bring at least as many arguments as there are parameters before it, and every further
// argument is decoded as a T into this list. A plain std::vector<T> parameter stays one argument
// that the page passes as an array.
template <class T>
struct Variadic : std::vector<T> {
    using std::vector<T>::vector;
};

namespace detail {

// The parameter and result types of a callable with one call signature.
template <class F>
struct Signature {};

template <class R, class... A>
struct Signature<R(A...)> {
    using Result = R;
    using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct Signature<R(A...) noexcept> : Signature<R(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...)> : Signature<R(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R(A...)> {};
// Lambdas and other function objects with one (non-template) call operator.
template <class F>
    requires requires { &F::operator(); }
struct Signature<F> : Signature<decltype(&F::operator())> {};

template <class F>
concept Function = requires { typename Signature<F>::Result; };

template <class T>
struct IsVariadic : std::false_type {};
template <class T>
struct IsVariadic<Variadic<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<core::Result<T>> : std::true_type {};

constexpr const char* kArgumentsMismatch = "function arguments mismatch";

template <class T>
core::Result<void> decodeParam(const core::json::Value& v, T& out) {
    return core::json::decodeValue(v, out);
}

// Decodes params into the tuple's elements; the first failure wins.
template <class Args, size_t... I>
core::Result<void> decodeParams(std::span<const core::json::Value> params, Args& args, std::index_sequence<I...>) {
    core::Result<void> r;
    [[maybe_unused]] auto one = [&](auto& out, size_t i) {
        using T = std::remove_cvref_t<decltype(out)>;
        if constexpr (IsVariadic<T>::value) {
            for (size_t k = i; k < params.size() && r; ++k) {
                typename T::value_type item{};
                r = decodeParam(params[k], item);
                out.push_back(std::move(item));
            }
        } else {
            r = decodeParam(params[i], out);
        }
        return static_cast<bool>(r);
    };
    (void)(one(std::get<I>(args), I) && ...);
    return r;
}

// The answer for what a bound function returned.
template <class R>
Answer toAnswer(R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, core::Error>) {
        // An error alone: an empty one means none.
        if (!r.text().empty()) return std::unexpected(std::forward<R>(r));
        return std::string("null");
    } else if constexpr (IsResult<T>::value) {
        if (!r) return std::unexpected(std::forward<R>(r).error());
        if constexpr (std::is_void_v<typename T::value_type>) return std::string("null");
        else return core::json::encode(*r);
    } else {
        return core::json::encode(r);
    }
}

}  // namespace detail

// The answer to one page call that its binding gives later, from any thread. Copies share the one
// answer: the first one given counts, later ones do nothing. When the last copy goes without an
// answer, the call is rejected with kDroppedCall, so that no page promise waits forever on work
// that was lost. Given after the host is gone, an answer does nothing.
class Completion {
public:
    // What delivers the answer; called once, from the thread that answers (or drops the last copy).
    using Deliver = std::function<void(Answer)>;

    Completion() = default;  // answers nothing
    explicit Completion(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

    // Answers with what a bound function may return (see makeBinding): nothing, core::Result<T>,
    // core::Error or a value with a JSON form.
    template <class R>
    void operator()(R&& result) const {
        answer(detail::toAnswer(std::forward<R>(result)));
    }
    void operator()() const { answer(std::string("null")); }
    void answer(Answer a) const {
        if (state_) state_->give(std::move(a));
    }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        ~State() {
            try {
                give(core::fail(core::Error(kDroppedCall)));
            } catch (...) {  // a destructor: the answer is lost, as the work was
            }
        }
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        void give(Answer a) {
            if (answered.exchange(true)) return;
            if (deliver) deliver(std::move(a));
        }
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;

public:
    // The text of the rejection for a call whose answer was dropped.
    static constexpr const char* kDroppedCall = "вызов прерван без ответа";
};

// A bound function that answers later: takes the call's arguments and the call's Completion.
using AsyncBinding = std::function<void(std::span<const core::json::Value> params, Completion done)>;

// How a page call is served while another call holds the bridge (a call that answers later and is
// bound with Turn::Holds holds it from its start until it has answered).
enum class Turn {
    InOrder,  // waits, in arrival order, until the bridge is free again
    Holds,    // waits like InOrder; a call that answers later then holds the bridge until it answers
    Anytime,  // served at once, even while the bridge is held (moving the window must work then)
};

// One bound name as the host serves it: answered in the call (`now`) or later (`later`).
struct Call {
    Binding now;
    AsyncBinding later;
    Turn turn = Turn::InOrder;
};

// Wraps a typed callable into a Binding. What the callable may return: nothing (the page gets
// null), core::Result<void> or core::Error (an error rejects, none resolves with null), a value
// with a JSON form (resolves with it), core::Result<T> (the value resolves, an error rejects).
template <class F>
Binding makeBinding(F f) {
    using Fn = std::decay_t<F>;
    static_assert(detail::Function<Fn>, "only functions can be bound");
    using Sig = detail::Signature<Fn>;
    using Args = typename Sig::Args;
    using R = typename Sig::Result;
    constexpr size_t n = std::tuple_size_v<Args>;
    constexpr bool variadic = [] {
        if constexpr (n == 0) return false;
        else return detail::IsVariadic<std::tuple_element_t<n - 1, Args>>::value;
    }();
    return [f = std::move(f)](std::span<const core::json::Value> params) mutable -> Answer {
        if (variadic ? params.size() < n - 1 : params.size() != n) return core::fail(core::Error(detail::kArgumentsMismatch));
        Args args{};
        TRY(detail::decodeParams(params, args, std::make_index_sequence<n>{}));
        if constexpr (std::is_void_v<R>) {
            std::apply(f, args);
            return std::string("null");
        } else {
            return detail::toAnswer(std::apply(f, args));
        }
    };
}

// Wraps a typed callable whose last parameter is a Completion into an AsyncBinding. The other
// parameters are decoded as for makeBinding; arguments that do not fit answer the call at once
// with the decoder's error and the callable is not called.
template <class F>
AsyncBinding makeAsyncBinding(F f) {
    using Fn = std::decay_t<F>;
    static_assert(detail::Function<Fn>, "only functions can be bound");
    using Sig = detail::Signature<Fn>;
    using All = typename Sig::Args;
    constexpr size_t n = std::tuple_size_v<All>;
    static_assert(n >= 1 && std::is_same_v<std::tuple_element_t<n - 1, All>, Completion>,
                  "the last parameter of a function that answers later is its Completion");
    static_assert(std::is_void_v<typename Sig::Result>, "a function that answers later returns nothing");
    using Args = decltype([]<size_t... I>(std::index_sequence<I...>) {
        return std::tuple<std::tuple_element_t<I, All>...>{};
    }(std::make_index_sequence<n - 1>{}));
    return [f = std::move(f)](std::span<const core::json::Value> params, Completion done) mutable {
        if (params.size() != n - 1) return done.answer(core::fail(core::Error(detail::kArgumentsMismatch)));
        Args args{};
        if (auto r = detail::decodeParams(params, args, std::make_index_sequence<n - 1>{}); !r)
            return done.answer(std::unexpected(std::move(r.error())));
        std::apply([&](auto&... a) { f(std::move(a)..., std::move(done)); }, args);
    };
}

}  // namespace webview
