// ferrowyn-admin check: every service of the project asked the way the launcher asks it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/core/hash.h"
#include "launcher/core/words.h"
#include "launcher/net/download.h"
#include "launcher/net/http.h"
#include "launcher/net/url.h"
#include "mcping/mcping.h"
#include "tools/admin/admin.h"
#include "tools/admin/certificate.h"

namespace admin {

namespace {

// The account server's metadata at its root, as the authentication agent reads it.
struct yggdrasilMeta {
    struct meta {
        std::string ServerName;
        static constexpr auto jsonFields() { return std::tuple{core::json::field("serverName", &meta::ServerName)}; }
    };
    std::optional<meta> Meta;
    std::vector<std::string> SkinDomains;
    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("meta", &yggdrasilMeta::Meta),
                          core::json::field("skinDomains", &yggdrasilMeta::SkinDomains)};
    }
};

bool lowerHex(std::string_view s, size_t length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A streamed answer counted and hashed on its way, its first bytes kept.
class HashingSink : public net::BodySink {
public:
    explicit HashingSink(core::HashKind kind, size_t keepHead = 0) : hasher_(kind), keepHead_(keepHead) {}
    core::Result<bool> start(int status) override {
        status_ = status;
        return status == 200;
    }
    core::Result<void> write(std::string_view data) override {
        hasher_.update(data);
        size_ += static_cast<int64_t>(data.size());
        if (head_.size() < keepHead_) head_.append(data.substr(0, keepHead_ - head_.size()));
        return {};
    }
    int status() const { return status_; }
    int64_t size() const { return size_; }
    const std::string& head() const { return head_; }
    std::string digest() { return hasher_.hexDigest(); }

private:
    core::Hasher hasher_;
    size_t keepHead_;
    std::string head_;
    int status_ = 0;
    int64_t size_ = 0;
};

std::string bytesText(int64_t bytes) {
    if (bytes < 1024 * 1024) return core::counted(bytes, "байт", "байта", "байт");
    std::string text = fmt::format("{:.1f} МБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::replace(text.begin(), text.end(), '.', ',');  // the decimal comma, as the launcher writes sizes
    return text;
}

bool loopbackHost(std::string_view host) {
    return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

constexpr size_t kFileLinesShown = 20;
// A certificate that ends sooner than this is named as a fault, while there is time to renew it.
constexpr std::chrono::days kRenewWithin{14};

class Checker {
public:
    explicit Checker(const CheckOptions& o) : o_(o), files_(std::chrono::minutes(30)) {}

    bool allOk() const { return ok_; }

    void accounts(const config::Project& p) {
        const std::string what = fmt::format("сервер авторизации ({})", p.authServerURL);
        if (p.siteURL.empty()) return bad(what, "в конфигурации нет адреса сайта («site» → «url»)");
        auto body = net::fetchBytes(p.authServerURL);
        if (!body) return bad(what, body.error().text());
        touched(p.authServerURL);
        yggdrasilMeta meta;
        if (auto r = core::json::decode(*body, meta); !r)
            return bad(what, "метаданные не читаются как JSON: " + r.error().text());
        if (!meta.Meta) return bad(what, "в ответе нет метаданных («meta»): это не корень сервера авторизации");
        good(what, meta.Meta->ServerName.empty() ? "" : fmt::format("«{}»", meta.Meta->ServerName));
    }

    // The pages the launcher opens in the player's browser: the site, and the account page of a
    // signed-in player.
    void site(const config::Project& p) {
        if (p.siteURL.empty()) return;
        for (const auto& [path, name] : {std::pair{"/", "сайт"}, std::pair{"/account", "страница аккаунта"}}) {
            const std::string url = p.siteURL + path;
            const std::string what = fmt::format("{} ({})", name, url);
            auto body = net::fetchBytes(url);
            if (!body) {
                bad(what, body.error().text());
                continue;
            }
            touched(url);
            good(what);
        }
    }

    void release(const config::Project& p) {
        if (p.siteURL.empty()) return;
        const std::string query(o_.system->siteQuery);
        const std::string url = p.siteURL + "/api/launcher" + query;
        const std::string what = fmt::format("выпуск лаунчера ({})", url);
        auto body = net::fetchBytes(url);
        if (!body) return bad(what, body.error().text());
        touched(url);
        update::launcherInfo info;
        if (auto r = core::json::decode(*body, info); !r) return bad(what, "ответ не читается: " + r.error().text());
        if (info.SHA256.empty()) {
            if (!p.updateKey.empty()) return bad(what, "выпуск не опубликован («sha256» пуст), а ключ обновлений задан");
            return good(what, "выпуск не опубликован: лаунчеры не обновляются");
        }
        if (!lowerHex(info.SHA256, 64))
            return bad(what, fmt::format("«sha256» не из 64 строчных шестнадцатеричных цифр: «{}»", info.SHA256));
        if (!p.updateKey.empty()) {
            // Any launcher in the field has serial 0 or more: the first release must be 1.
            if (auto why = update::refusal(info, update::Trust{p.updateKey, 0}))
                return bad(what, "лаунчеры отклонят этот выпуск: " + *why);
            good(what, fmt::format("подпись верна, серийный номер {}", info.Serial));
        } else {
            good(what, "без подписи (ключа обновлений в конфигурации нет)");
        }

        const std::string download = p.siteURL + "/download" + query;
        const std::string dwhat = fmt::format("файл лаунчера ({})", download);
        HashingSink sink(core::HashKind::Sha256, update::kImageHeadSize);
        auto got = files_.get(download, sink);
        if (!got) return bad(dwhat, got.error().text());
        if (sink.status() != 200) return bad(dwhat, fmt::format("ответ {}", sink.status()));
        touched(download);
        if (sink.digest() != info.SHA256)
            return bad(dwhat, "файл не тот, чей SHA-256 опубликован: лаунчеры сочтут скачанное повреждённым");
        if (!update::runsOn(sink.head(), *o_.system))
            return bad(dwhat, "файл не для этой системы: лаунчеры его не примут");
        good(dwhat, bytesText(sink.size()));
    }

    void pack(const config::Project& p) {
        const std::string url = p.packURL + "/manifest.json";
        const std::string what = fmt::format("манифест сборки ({})", url);
        if (p.packURL.empty()) return bad(what, "в конфигурации нет адреса сборки («site» → «packUrl»)");
        auto body = net::fetchBytes(url);
        if (!body) return bad(what, body.error().text());
        touched(url);
        pack::packManifest manifest;
        if (auto r = core::json::decode(*body, manifest); !r)
            return bad(what, "не читается, лаунчеры не смогут установить сборку: " + r.error().text());
        for (const auto& d : manifest.ManagedDirs)
            if (auto r = pack::packPath("game", d); !r) return bad(what, "папка сборки: " + r.error().text());
        std::map<std::string, std::string> seen;  // folded name -> the path as listed
        for (const auto& f : manifest.Files) {
            if (auto r = pack::packPath("game", f.Path); !r) return bad(what, r.error().text());
            if (!lowerHex(f.SHA1, 40))
                return bad(what, fmt::format("у «{}» «sha1» не из 40 строчных шестнадцатеричных цифр", f.Path));
            auto [it, fresh] = seen.emplace(foldedName(f.Path), f.Path);
            if (!fresh && it->second == f.Path) return bad(what, fmt::format("«{}» указан дважды", f.Path));
            if (!fresh)
                return bad(what, fmt::format("«{}» и «{}»: на Windows это один файл (имена различаются только регистром букв)",
                                             it->second, f.Path));
        }
        good(what, fmt::format("версия {}, {}", manifest.Version,
                               core::counted(static_cast<int64_t>(manifest.Files.size()), "файл", "файла", "файлов")));
        packFiles(p.packURL, manifest);
    }

    void game(const config::Project& p) {
        const std::string what = fmt::format("игровой сервер {}:{}", p.serverAddress, p.serverPort);
        if (p.serverAddress.empty()) return bad(what, "в конфигурации нет адреса («server» → «address»)");
        if (p.serverPort < 1 || p.serverPort > 65535) return bad(what, "порт вне 1…65535");
        mcping::Status s = mcping::Ping(p.serverAddress, static_cast<int>(p.serverPort));
        if (!s.Online) return bad(what, "не отвечает на запрос состояния (сервер выключен, порт закрыт или это не сервер игры)");
        good(what, fmt::format("игроков {} из {}, версия «{}»", s.Players, s.Max, s.Version));
    }

    // Addresses that carry passwords and files go over TLS (the certificate checked by every request
    // made above); plain http is only fine on this machine.
    void tls(const config::Project& p) {
        std::set<std::string> done;
        for (const std::string* url : {&p.siteURL, &p.packURL}) {
            if (url->empty()) continue;
            auto origin = net::originOf(*url);
            if (!origin) continue;  // its own line above says what is wrong with it
            const std::string key = origin->scheme + "://" + origin->host + ":" + std::to_string(origin->port);
            if (!done.insert(key).second) continue;
            const std::string what = fmt::format("TLS {}:{}", origin->host, origin->port);
            if (origin->scheme != "https") {
                if (loopbackHost(origin->host)) good(what, "без TLS, адрес этой машины");
                else bad(what, fmt::format("«{}» без https: пароли игроков и файлы идут открытым текстом", *url));
                continue;
            }
            if (!touched_.contains(key)) {
                // Nothing above reached the host: ask its root, any status counts.
                HashingSink sink(core::HashKind::Sha1);
                if (auto r = files_.get(*url + "/", sink); !r) {
                    bad(what, r.error().text());
                    continue;
                }
            }
            certificateDate(what, origin->host, origin->port);
        }
    }

    // An accepted certificate's last day; one that ends within kRenewWithin is a fault already:
    // the day it ends, every launcher stops reaching the host.
    void certificateDate(const std::string& what, const std::string& host, int port) {
        auto expiry = certificateExpiry(host, port);
        if (!expiry) return good(what, "сертификат принят (срок не прочитан: " + expiry.error().text() + ")");
        const auto day = std::chrono::floor<std::chrono::days>(*expiry);
        const std::chrono::year_month_day ymd{day};
        const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                             static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        const auto left = std::chrono::floor<std::chrono::days>(*expiry - std::chrono::system_clock::now()).count();
        if (left < kRenewWithin.count())
            return bad(what, left < 0 ? fmt::format("сертификат истёк {}", date)
                                      : fmt::format("сертификат истекает {} (осталось {}): продлите его", date,
                                                    core::counted(left, "день", "дня", "дней")));
        good(what, "сертификат принят, действует до " + date);
    }

private:
    void good(const std::string& what, const std::string& detail = "") {
        o_.report({true, what + ": ok" + (detail.empty() ? "" : ", " + detail)});
    }
    void bad(const std::string& what, const std::string& why) {
        ok_ = false;
        o_.report({false, what + ": " + why});
    }
    // A request to the origin of `url` went through (so its certificate, if any, was accepted).
    void touched(const std::string& url) {
        if (auto origin = net::originOf(url))
            touched_.insert(origin->scheme + "://" + origin->host + ":" + std::to_string(origin->port));
    }

    void packFiles(const std::string& root, const pack::packManifest& manifest) {
        const auto& files = manifest.Files;
        std::atomic<size_t> next{0}, done{0};
        std::mutex mu;  // guards failures
        std::vector<std::pair<size_t, std::string>> failures;
        std::atomic<int64_t> bytes{0};
        {
            std::jthread ticker([&](std::stop_token stop) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                while (!stop.stop_requested()) {
                    cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
                    if (stop.stop_requested()) break;
                    if (o_.progress) o_.progress(fmt::format("файлы сборки: {} из {}", done.load(), files.size()));
                }
            });
            std::vector<std::jthread> workers;
            const int n = std::max(1, std::min<int>(o_.parallel, static_cast<int>(files.size())));
            for (int w = 0; w < n; ++w)
                workers.emplace_back([&] {
                    for (size_t i; (i = next++) < files.size(); ++done) {
                        const auto& f = files[i];
                        auto why = fileFault(root, f, bytes);
                        if (!why) continue;
                        std::lock_guard lock(mu);
                        failures.emplace_back(i, std::move(*why));
                    }
                });
            workers.clear();
            ticker.request_stop();
        }
        std::sort(failures.begin(), failures.end());
        for (size_t k = 0; k < failures.size() && k < kFileLinesShown; ++k)
            bad(fmt::format("файл сборки «{}»", files[failures[k].first].Path), failures[k].second);
        if (failures.size() > kFileLinesShown)
            bad("файлы сборки", fmt::format("и ещё {} с ошибками", failures.size() - kFileLinesShown));
        if (failures.empty())
            good("файлы сборки",
                 fmt::format("{}, {}, размеры и SHA-1 сходятся",
                             core::counted(static_cast<int64_t>(files.size()), "файл", "файла", "файлов"), bytesText(bytes)));
        else
            bad("файлы сборки", fmt::format("{} из {} не такие, как в манифесте: лаунчеры не смогут установить сборку",
                                            failures.size(), files.size()));
    }

    // What is wrong with one pack file as the launcher would fetch it; nothing when it is right.
    std::optional<std::string> fileFault(const std::string& root, const pack::packManifest::file& f,
                                         std::atomic<int64_t>& bytes) const {
        HashingSink sink(core::HashKind::Sha1);
        auto got = files_.get(root + "/files/" + net::encodePath(f.Path), sink);
        if (!got) return got.error().text();
        if (sink.status() != 200) return fmt::format("ответ {}", sink.status());
        bytes += sink.size();
        if (sink.size() != f.Size)
            return fmt::format("размер {} вместо {} из манифеста", sink.size(), f.Size);
        if (sink.digest() != f.SHA1) return "содержимое не сходится с SHA-1 из манифеста";
        return std::nullopt;
    }

    const CheckOptions& o_;
    net::HttpClient files_;
    bool ok_ = true;
    std::set<std::string> touched_;
};

}  // namespace

bool check(const config::Project& project, const CheckOptions& options) {
    Checker c(options);
    c.accounts(project);
    c.site(project);
    c.release(project);
    c.pack(project);
    c.game(project);
    c.tls(project);
    return c.allOk();
}

}  // namespace admin
