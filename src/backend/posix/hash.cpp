// SHA-256 through OpenSSL's EVP interface, libcrypto loaded at the first use.
#include <openssl/evp.h>

#include "backend/posix/lazy_library.h"
#include "support/error.h"
#include "support/hash.h"

namespace tovak::hash {

namespace {

struct Evp {
    EVP_MD_CTX* (*ctx_new)();
    void (*ctx_free)(EVP_MD_CTX*);
    const EVP_MD* (*sha256)();
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*update)(EVP_MD_CTX*, const void*, size_t);
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
};

Evp load_evp() {
    static posix::LazyLibrary library("libcrypto.so.3");
    Evp e{};
    library.bind("EVP_MD_CTX_new", e.ctx_new);
    library.bind("EVP_MD_CTX_free", e.ctx_free);
    library.bind("EVP_sha256", e.sha256);
    library.bind("EVP_DigestInit_ex", e.init);
    library.bind("EVP_DigestUpdate", e.update);
    library.bind("EVP_DigestFinal_ex", e.final);
    return e;
}

const Evp& evp() {
    static const Evp e = load_evp();
    return e;
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() {
        if (ctx) evp().ctx_free(ctx);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    const Evp& e = evp();
    impl_->ctx = e.ctx_new();
    if (!impl_->ctx || e.init(impl_->ctx, e.sha256(), nullptr) != 1) throw Error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) evp().update(impl_->ctx, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int n = 0;
    evp().final(impl_->ctx, out.data(), &n);
    return out;
}

}  // namespace tovak::hash
