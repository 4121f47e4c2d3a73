// SHA-256 through the CNG primitives (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include "support/error.h"
#include "support/hash.h"

namespace tovak::hash {

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
        BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw Error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // BCryptHashData takes a ULONG length: feed large inputs in parts.
    while (!bytes.empty()) {
        ULONG n = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
        BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
        bytes.remove_prefix(n);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace tovak::hash
