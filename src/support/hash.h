#pragma once
// SHA-256, computed piece by piece (BCrypt in the windows build, OpenSSL's
// libcrypto in the linux build).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovak::hash {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();  // throws tovak::Error when the platform's hash cannot be set up
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything passed to update(); the object is spent afterwards.
    Sha256Digest finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The digest of `bytes` in one call.
Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal text, two digits per byte, high half first.
std::string hex_lower(const uint8_t* bytes, size_t size);

}  // namespace tovak::hash
