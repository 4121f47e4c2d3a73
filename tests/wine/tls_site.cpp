#include "tls_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tovak::test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A key and a certificate for example.com made for this run; the browser is told
// to accept it, so nothing about it matters but that TLS works.
SSL_CTX* server_context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("TLS test key or certificate not made");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("example.com"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("TLS test context not made");
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

}  // namespace

TlsSite::TlsSite(Handler handler) : handler_(std::move(handler)) {
    ctx_ = server_context();
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

TlsSite::~TlsSite() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> TlsSite::chromium_flags() const {
    const std::string to = "127.0.0.1:" + std::to_string(port_);
    return {"--host-resolver-rules=MAP example.com " + to + ", MAP *.example.com " + to,
            "--ignore-certificate-errors"};
}

std::vector<std::string> TlsSite::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void TlsSite::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A connection the browser opens ahead and never uses must not hold up the others.
        workers_.emplace_back([this, fd] { answer(fd); });
    }
}

void TlsSite::answer(int fd) {
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string in;
        char buf[4096];
        auto read_more = [&] {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
            return true;
        };
        while (in.find("\r\n\r\n") == std::string::npos && !stop_)
            if (!read_more()) break;
        const size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string head = in.substr(0, end);
            const std::string head_lower = lower(head);
            size_t want = 0;
            if (const size_t at = head_lower.find("\r\ncontent-length:"); at != std::string::npos)
                want = std::strtoul(head_lower.c_str() + at + 17, nullptr, 10);
            while (in.size() - end - 4 < want && !stop_)
                if (!read_more()) break;
            std::string host;
            if (const size_t at = head_lower.find("\r\nhost:"); at != std::string::npos) {
                const size_t from = head.find_first_not_of(' ', at + 7);
                host = lower(head.substr(from, head.find("\r\n", from) - from));
                host = host.substr(0, host.find(':'));
            }
            const size_t sp1 = head.find(' ');
            const size_t sp2 = head.find(' ', sp1 + 1);
            const std::string method = head.substr(0, sp1);
            const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                std::lock_guard<std::mutex> lock(mu_);
                requests_.push_back(method + " " + host + " " + target);
            }
            const HttpReply r = handler_(method, host, target, in.substr(end + 4));
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + http_reason(r.status) +
                              "\r\nContent-Type: " + r.content_type + "\r\n";
            for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
            out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
            SSL_write(ssl, out.data(), static_cast<int>(out.size()));
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace tovak::test
