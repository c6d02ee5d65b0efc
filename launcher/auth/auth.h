// The client of the project's authentication server (the Yggdrasil protocol under
// "/api/yggdrasil" of the site): sign in, refresh, validate and invalidate a session, and ask
// whether the server is up.
//
// The client keeps no state between calls and stores nothing; it may be used from several threads
// at once. Every request path is appended to the site root unchanged, without a separator.
#pragma once

#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"
#include "launcher/net/http.h"

namespace auth {

// The game profile that a session is for.
struct authProfile {
    std::string ID;    // the profile's UUID as the server writes it
    std::string Name;  // the player's in-game name
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("id", &authProfile::ID), core::json::field("name", &authProfile::Name)};
    }
};

// The answer of authenticate and refresh.
struct authResponse {
    std::string AccessToken;
    std::string ClientToken;
    authProfile SelectedProfile;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("accessToken", &authResponse::AccessToken),
                          core::json::field("clientToken", &authResponse::ClientToken),
                          core::json::field("selectedProfile", &authResponse::SelectedProfile)};
    }
};

// The body of a failed call.
struct authError {
    std::string Error;    // the error's class name; never shown
    std::string Message;  // the text for the player
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("error", &authError::Error),
                          core::json::field("errorMessage", &authError::Message)};
    }
};

// What sign-in and refresh give, in this order.
struct Session {
    std::string Name;
    std::string ID;
    std::string AccessToken;
    std::string ClientToken;
    bool operator==(const Session&) const = default;
};

// Anything that carries the stored tokens, such as the player's settings.
template <class T>
concept Tokens = requires(const T& t) {
    { t.AccessToken } -> std::convertible_to<std::string_view>;
    { t.ClientToken } -> std::convertible_to<std::string_view>;
};

inline constexpr std::chrono::seconds kProtocolTimeout{30};
inline constexpr std::chrono::seconds kAliveTimeout{5};
// The longest answer of the account server that is read; a longer one is broken off.
inline constexpr size_t kMaxAnswer = 1 << 20;

class AuthClient {
public:
    // `base` is the site root; `http` serves the protocol calls.
    AuthClient(std::string base, std::shared_ptr<const net::HttpClient> http);
    // With a client of its own that gives each protocol call kProtocolTimeout.
    explicit AuthClient(std::string base);

    // POSTs `body` as compact JSON to base + path. 204 is success; 200 is success and, with `out`
    // given, the answer decoded into it (a decoding error comes back unchanged). Any other status
    // fails with the answer's "errorMessage" when it has a non-empty one (a refusal, see Refusal,
    // only for a 401 or 403 with the protocol's error object), else with
    // "сервер авторизации ответил STATUS". No answer at all fails with
    // "нет связи с сервером авторизации: " and the transport's error.
    template <class Body, class Out>
    core::Result<void> post(std::string_view path, const Body& body, Out* out) const {
        const std::optional<std::string> answer = TRY(send(path, core::json::encode(body)));
        if (out && answer) return core::json::decode(*answer, *out);
        return {};
    }
    template <class Body>
    core::Result<void> post(std::string_view path, const Body& body) const {
        return post(path, body, static_cast<authResponse*>(nullptr));
    }

    // Signs in with name and password. A 204 answer gives four empty texts.
    core::Result<Session> Login(std::string_view username, std::string_view password, std::string_view clientToken) const;

    // Refreshes the stored session.
    core::Result<Session> Refresh(std::string_view accessToken, std::string_view clientToken) const;
    template <Tokens S>
    core::Result<Session> Refresh(const S& settings) const {
        return Refresh(settings.AccessToken, settings.ClientToken);
    }

    // True exactly when the server accepts the stored session.
    bool Validate(std::string_view accessToken, std::string_view clientToken) const;
    template <Tokens S>
    bool Validate(const S& settings) const {
        return Validate(settings.AccessToken, settings.ClientToken);
    }

    // The same question with the reason of a "no": an error for which Refusal is true is the
    // server's answer that it does not accept the session; any other error means no usable answer
    // came (no connection, TLS, time-out, a 5xx page, an answer that does not decode).
    core::Result<void> ValidateAnswer(std::string_view accessToken, std::string_view clientToken) const;
    template <Tokens S>
    core::Result<void> ValidateAnswer(const S& settings) const {
        return ValidateAnswer(settings.AccessToken, settings.ClientToken);
    }
    // True when `e`, from a protocol call, is the server refusing it: a 401 or 403 whose body is
    // the protocol's error object (with its "error" name).
    static bool Refusal(const core::Error& e) {
        return e.kind() == core::ErrorKind::Refused && (e.code() == 401 || e.code() == 403);
    }
    // The HTTP status of an answer that is neither a success nor a refusal (a 429, a proxy's 407,
    // a page that is not the protocol's); 0 for every other error (no answer at all, say).
    static int AnswerStatus(const core::Error& e) {
        return e.kind() == core::ErrorKind::Network && e.cause() == nullptr && e.code() >= 100 && e.code() < 600
                   ? e.code()
                   : 0;
    }

    // Invalidates the stored session on the server.
    core::Result<void> Logout(std::string_view accessToken, std::string_view clientToken) const;
    template <Tokens S>
    core::Result<void> Logout(const S& settings) const {
        return Logout(settings.AccessToken, settings.ClientToken);
    }

    // True when a GET of base + "/api/yggdrasil" answers 200 within kAliveTimeout, on a client
    // made for this one request.
    bool Alive() const;

    const std::string& base() const noexcept { return base_; }

private:
    // Sends the encoded body; the body of a 200 answer, nullopt for 204, or the error.
    core::Result<std::optional<std::string>> send(std::string_view path, const std::string& body) const;

    std::string base_;
    std::shared_ptr<const net::HttpClient> http_;
};

}  // namespace auth
