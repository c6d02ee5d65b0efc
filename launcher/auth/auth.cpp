#include "launcher/auth/auth.h"

#include <new>

#include <fmt/format.h>

#include "launcher/core/plain_text.h"

namespace auth {

namespace {

constexpr std::string_view kAuthenticate = "/api/yggdrasil/authserver/authenticate";
constexpr std::string_view kRefresh = "/api/yggdrasil/authserver/refresh";
constexpr std::string_view kValidate = "/api/yggdrasil/authserver/validate";
constexpr std::string_view kInvalidate = "/api/yggdrasil/authserver/invalidate";
constexpr std::string_view kRoot = "/api/yggdrasil";

// Request bodies. Every key is always written, an empty text as "".
struct agentBody {
    std::string Name = "Minecraft";
    int64_t Version = 1;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("name", &agentBody::Name), core::json::field("version", &agentBody::Version)};
    }
};

struct authenticateBody {
    std::string Username;
    std::string Password;
    std::string ClientToken;
    agentBody Agent;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("username", &authenticateBody::Username),
                          core::json::field("password", &authenticateBody::Password),
                          core::json::field("clientToken", &authenticateBody::ClientToken),
                          core::json::field("agent", &authenticateBody::Agent)};
    }
};

struct tokensBody {
    std::string AccessToken;
    std::string ClientToken;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("accessToken", &tokensBody::AccessToken),
                          core::json::field("clientToken", &tokensBody::ClientToken)};
    }
};

Session sessionOf(const authResponse& r) {
    // The name is shown and logged: the server's text cannot start a line of its own there.
    return Session{core::plainText(r.SelectedProfile.Name), r.SelectedProfile.ID, r.AccessToken, r.ClientToken};
}

// Drops the body; only the status counts.
class StatusOnly final : public net::BodySink {
public:
    core::Result<bool> start(int) override { return false; }
    core::Result<void> write(std::string_view) override { return {}; }
};

// Runs `body`, turning an exception (only running out of memory here) into an error value.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        return core::fail("{}", e.what());
    }
}

}  // namespace

AuthClient::AuthClient(std::string base, std::shared_ptr<const net::HttpClient> http)
    : base_(std::move(base)), http_(std::move(http)) {}

AuthClient::AuthClient(std::string base)
    : AuthClient(std::move(base), std::make_shared<const net::HttpClient>(kProtocolTimeout)) {}

core::Result<std::optional<std::string>> AuthClient::send(std::string_view path, const std::string& body) const {
    auto res = http_->post(base_ + std::string(path), body, "application/json", kMaxAnswer);
    if (!res) return std::unexpected(core::Error::wrap("нет связи с сервером авторизации", std::move(res.error())));
    if (res->status == 204) return std::optional<std::string>();
    if (res->status == 200) return std::optional<std::string>(std::move(res->body));
    // Only a 401 or 403 whose body is the protocol's error object is the server's refusal. Any
    // other answer is no usable answer: a proxy's 407, a time-out's 408, a 429 of a server under
    // load, a firewall's page, a 5xx page of a proxy in front of the server. The status travels
    // as the error's code.
    authError e;
    const bool protocolError = core::json::decode(res->body, e).has_value() && !e.Error.empty();
    const auto kind = (res->status == 401 || res->status == 403) && protocolError ? core::ErrorKind::Refused
                                                                                  : core::ErrorKind::Network;
    if (!e.Message.empty())
        return std::unexpected(core::Error(core::plainText(e.Message), kind, static_cast<int>(res->status)));
    return std::unexpected(core::Error(fmt::format("сервер авторизации ответил {}", res->status), kind, static_cast<int>(res->status)));
}

core::Result<Session> AuthClient::Login(std::string_view username, std::string_view password,
                                        std::string_view clientToken) const {
    return guarded([&]() -> core::Result<Session> {
        authenticateBody body;
        body.Username = username;
        body.Password = password;
        body.ClientToken = clientToken;
        authResponse out;
        TRY(post(kAuthenticate, body, &out));
        return sessionOf(out);
    });
}

core::Result<Session> AuthClient::Refresh(std::string_view accessToken, std::string_view clientToken) const {
    return guarded([&]() -> core::Result<Session> {
        authResponse out;
        TRY(post(kRefresh, tokensBody{std::string(accessToken), std::string(clientToken)}, &out));
        return sessionOf(out);
    });
}

bool AuthClient::Validate(std::string_view accessToken, std::string_view clientToken) const {
    return ValidateAnswer(accessToken, clientToken).has_value();
}

core::Result<void> AuthClient::ValidateAnswer(std::string_view accessToken, std::string_view clientToken) const {
    return guarded([&]() -> core::Result<void> {
        return post(kValidate, tokensBody{std::string(accessToken), std::string(clientToken)});
    });
}

core::Result<void> AuthClient::Logout(std::string_view accessToken, std::string_view clientToken) const {
    return guarded([&]() -> core::Result<void> {
        return post(kInvalidate, tokensBody{std::string(accessToken), std::string(clientToken)});
    });
}

bool AuthClient::Alive() const {
    return guarded([&]() -> core::Result<bool> {
               // A client of its own: the launch should not wait the protocol calls' 30 seconds.
               const net::HttpClient quick(kAliveTimeout);
               StatusOnly sink;
               std::string url = base_;
               url += kRoot;
               auto status = quick.get(url, sink);
               return status && *status == 200;
           })
        .value_or(false);
}

}  // namespace auth
