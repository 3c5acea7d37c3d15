// The account records of `accounts.json` and the accounts view the front
// end sees.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace varu::auth {

enum class SkinVariant { Classic, Slim };
std::string_view skin_variant_name(SkinVariant v);

struct SkinInfo {
  std::string url;
  std::string variant;  // "classic" or "slim"
  bool operator==(const SkinInfo&) const = default;
};

enum class AccountKind { Microsoft, Offline };
enum class AccountStatus { Ready, NeedsReauth };

struct AccountRecord {
  std::string id;
  AccountKind kind = AccountKind::Microsoft;
  std::string username;
  std::optional<SkinInfo> skin;
  std::optional<std::string> cape_url;
  std::optional<std::string> xuid;
  std::optional<std::string> gamertag;
  AccountStatus status = AccountStatus::Ready;
  std::string added_at;
  std::optional<std::string> last_used_at;
  bool operator==(const AccountRecord&) const = default;
};

struct AccountsFile {
  std::uint32_t version = 1;
  std::optional<std::string> active_id;
  std::string client_id;
  std::vector<AccountRecord> accounts;
};

// Reads `accounts.json` (keys it doesn't list skipped, duplicates refused,
// nesting capped); a `Json` error for a damaged file.
core::Result<AccountsFile> read_accounts_file(std::string_view text, std::string_view context);
// The pretty-printed form.
core::Result<std::string> write_accounts_file(const AccountsFile& file);

struct AccountInfo {
  std::string id;
  AccountKind kind = AccountKind::Microsoft;
  std::string username;
  std::string uuid;
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  bool needs_login = false;
  bool operator==(const AccountInfo&) const = default;
};

struct AccountsView {
  std::vector<AccountInfo> accounts;
  std::optional<std::string> active_id;
};

AccountInfo account_info(const AccountRecord& record, const std::set<std::string>& missing_tokens);
nlohmann::ordered_json account_info_json(const AccountInfo& info);
nlohmann::ordered_json accounts_view_json(const AccountsView& view);

}  // namespace varu::auth
