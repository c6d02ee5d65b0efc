// The server certificate's last day through OpenSSL: a TLS handshake without verification (the
// date is wanted whatever the trust), the peer certificate's notAfter.
#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tools/admin/certificate.h"

namespace admin {

namespace {

struct Free {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    void operator()(BIO* b) const { BIO_free_all(b); }
    void operator()(X509* x) const { X509_free(x); }
};

bool isAddressLiteral(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
}

}  // namespace

core::Result<std::chrono::sys_seconds> certificateExpiry(const std::string& host, int port, std::chrono::seconds timeout) {
    std::unique_ptr<SSL_CTX, Free> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return core::fail("TLS: не удалось начать");
    std::unique_ptr<BIO, Free> bio(BIO_new_ssl_connect(ctx.get()));
    if (!bio) return core::fail("TLS: не удалось начать");
    SSL* ssl = nullptr;
    BIO_get_ssl(bio.get(), &ssl);
    if (!ssl) return core::fail("TLS: не удалось начать");
    if (!isAddressLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    BIO_set_conn_hostname(bio.get(), target.c_str());
    BIO_set_nbio(bio.get(), 1);
    if (BIO_do_connect_retry(bio.get(), static_cast<int>(timeout.count()), 100) <= 0)
        return core::fail("{}: TLS-соединение не установлено", target);
    std::unique_ptr<X509, Free> cert(SSL_get1_peer_certificate(ssl));
    if (!cert) return core::fail("{}: сервер не показал сертификат", target);
    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) return core::fail("{}: срок сертификата не читается", target);
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

}  // namespace admin
