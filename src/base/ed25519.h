// Pure Ed25519 signature checks (RFC 8032) over OpenSSL.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace varu::base {

// Whether `signature` is `key`'s signature of `message`. A signature that is
// not 64 bytes never verifies.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::string_view message,
                    std::span<const std::uint8_t> signature);

}  // namespace varu::base
