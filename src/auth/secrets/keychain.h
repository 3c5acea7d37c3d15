// The keychain token store: one sealed file per id ("<id>.bin" in the
// `secrets` folder: "VSV1", a 24-byte nonce, the compact JSON record sealed
// with XChaCha20-Poly1305 under a 32-byte key, the id as associated data).
// The key lives in the Secret Service under the application's identifier and
// the user name "token-key". Every keychain call runs under a time limit, so
// a prompt or a hung service can't block a thread for good.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/secrets/mod.h"

namespace varu::auth {

// The raw Secret Service item of one service and user name.
class KeychainEntry {
 public:
  KeychainEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}
  // The secret's bytes, nothing when the item doesn't exist.
  core::Result<std::optional<SecretText>> get() const;
  core::Status set(std::string_view bytes) const;
  // Deleting a missing item succeeds.
  core::Status remove() const;

 private:
  std::string service_, user_;
};

class KeychainStore final : public SecretStore {
 public:
  // Reads the key from the keychain, or makes and stores a new one.
  static core::Result<std::shared_ptr<KeychainStore>> open(std::filesystem::path dir);
  ~KeychainStore() override;

  Kind kind() const override { return Kind::Keychain; }
  core::Result<std::optional<Secrets>> load(const std::string& id) override;
  core::Status save(const std::string& id, const Secrets& record) override;
  core::Status remove(const std::string& id) override;
  core::Status forget_key() override;

 private:
  KeychainStore(std::filesystem::path dir, KeychainEntry entry) : dir_(std::move(dir)), entry_(std::move(entry)) {}

  std::filesystem::path dir_;
  KeychainEntry entry_;
  std::array<std::uint8_t, 32> key_{};
  std::atomic<bool> key_stored_{false};
};

}  // namespace varu::auth
