/*
 * Wraps the raw key for OpenSSL and verifies in one call, with any failure on the way giving
 * false.
 */
#include "base/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace varu::base {

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the init
  // fail.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because errors can come back negative, which would convert to true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace varu::base
