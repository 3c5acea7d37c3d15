// The token record of one account (`Secrets`), its JSON form, the token
// store interface every store implements, the in-memory store, and the async
// load/save/delete that run a store's blocking operations on the blocking
// pool.
//
// Token texts live in SecretText, so every copy of a record is wiped when it
// goes; the serialised forms are built and read in wiped buffers too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/secret_text.h"
#include "base/guarded.h"
#include "core/error.h"
#include "core/json/document.h"

namespace varu::auth {

// The three links of the sign-in chain a service can refuse, in chain order.
enum class TokenKind { MsAccess, Xbox, Xsts };
std::string_view token_kind_name(TokenKind kind);

struct ExpiringToken {
  SecretText token;
  std::int64_t expires_at = 0;
  bool operator==(const ExpiringToken&) const = default;
};

struct XboxToken {
  SecretText token;
  std::string uhs;
  std::int64_t expires_at = 0;
  bool operator==(const XboxToken&) const = default;
};

struct Secrets {
  std::optional<SecretText> ms_refresh_token;
  std::optional<ExpiringToken> ms_access;
  std::optional<XboxToken> xbox;
  std::optional<XboxToken> xsts;
  std::optional<ExpiringToken> minecraft;
  std::optional<SecretText> varu_refresh_token;
  bool varu_recovery = false;

  // Empties the slots from `from` down the chain: MsAccess empties msAccess,
  // xbox and xsts; Xbox empties xbox and xsts; Xsts only xsts.
  void zeroize(TokenKind from);

  bool operator==(const Secrets&) const = default;
};

// The JSON form: absent fields left out, varuRecovery only when true.
SecretText secrets_to_json(const Secrets& s, bool pretty, int indent_level = 0);
// Reads one record from a parsed value (see the .cpp for the rules).

core::Result<Secrets> secrets_from_json(std::string_view text, std::string_view context);
namespace internal {
core::json::Read<Secrets> read_secrets(const core::json::Value& v);
}

// The token store. Every operation blocks (files, D-Bus) and is called on the
// blocking pool; a store takes calls from several threads at once.
class SecretStore {
 public:
  enum class Kind { Keychain = 0, File = 1, Memory = 2 };
  virtual ~SecretStore() = default;
  virtual Kind kind() const = 0;
  virtual core::Result<std::optional<Secrets>> load(const std::string& id) = 0;
  virtual core::Status save(const std::string& id, const Secrets& record) = 0;
  virtual core::Status remove(const std::string& id) = 0;  // "delete"
  // Removes the keychain key (keychain store only).
  virtual core::Status forget_key() = 0;
};

class MemoryStore : public SecretStore {
 public:
  Kind kind() const override { return Kind::Memory; }
  core::Result<std::optional<Secrets>> load(const std::string& id) override;
  core::Status save(const std::string& id, const Secrets& record) override;
  core::Status remove(const std::string& id) override;
  core::Status forget_key() override { return {}; }

 private:
  base::Guarded<std::unordered_map<std::string, Secrets>> records_;
};

// The store's operations, for a caller holding the store by pointer.
// Blocking.
core::Result<std::optional<Secrets>> load_secrets(const std::shared_ptr<SecretStore>& store, std::string id);
core::Status save_secrets(const std::shared_ptr<SecretStore>& store, std::string id, const Secrets& record);
core::Status remove_secrets(const std::shared_ptr<SecretStore>& store, std::string id);

}  // namespace varu::auth
