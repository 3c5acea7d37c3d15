// The maker's signing side, for tests: a freshly generated Ed25519 key that
// signs documents into envelopes the launcher's check accepts. Header-only so
// that it links with the OpenSSL the core library already brings.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "core/security/signature.h"

namespace varu::testing {

class TestSigner {
 public:
  TestSigner() : key_(nullptr, &EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
      throw std::runtime_error("Ed25519 key generation failed");
    key_.reset(raw);
    std::size_t len = public_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len);
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }
  std::string public_key_base64() const { return base::base64_encode(public_); }
  std::string id() const { return core::security::key_id(public_); }
  core::security::TrustedKey trusted() const { return {id(), public_}; }

  std::vector<std::uint8_t> sign_raw(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      throw std::runtime_error("Ed25519 signing failed");
    return sig;
  }

  // base64 of the signature over prefix + text.
  std::string sign(std::string_view prefix, std::string_view text) const {
    return base::base64_encode(sign_raw(std::string(prefix) + std::string(text)));
  }

  // A whole envelope file with this key's one signature.
  std::string envelope(std::string_view prefix, std::string_view text) const {
    nlohmann::ordered_json e;
    e["signed"] = std::string(text);
    e["signatures"] = nlohmann::ordered_json::array({{{"key", id()}, {"sig", sign(prefix, text)}}});
    return e.dump();
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::array<std::uint8_t, 32> public_{};
};

}  // namespace varu::testing
