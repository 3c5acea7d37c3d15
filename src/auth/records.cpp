#include "auth/records.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace varu::auth {

std::string_view skin_variant_name(SkinVariant v) { return v == SkinVariant::Slim ? "slim" : "classic"; }

namespace {

using core::json::Read;
using core::json::ReadStatus;
using core::json::Value;

Read<SkinInfo> read_skin(const Value& v) {
  SkinInfo s;
  VARU_TRY_VOID(core::json::read_record(
      v, {.name = "SkinInfo"}, {core::json::required("url", s.url), core::json::required("variant", s.variant)}));
  return s;
}

Read<AccountRecord> read_record(const Value& v) {
  AccountRecord r;
  VARU_TRY_VOID(core::json::read_record(
      v, {.name = "AccountRecord"},
      {core::json::required("id", r.id),
       core::json::custom(
           "kind",
           [&r](const Value& x) -> ReadStatus {
             auto i = core::json::read_variant(x, {"microsoft", "offline"});
             if (!i) return std::unexpected(std::move(i).error());
             r.kind = *i == 0 ? AccountKind::Microsoft : AccountKind::Offline;
             return {};
           },
           true),
       core::json::required("username", r.username),
       core::json::custom("skin",
                          [&r](const Value& x) -> ReadStatus {
                            if (x.is_null()) return {};
                            auto s = read_skin(x);
                            if (!s) return std::unexpected(std::move(s).error());
                            r.skin = std::move(*s);
                            return {};
                          }),
       core::json::field("capeUrl", r.cape_url), core::json::field("xuid", r.xuid),
       core::json::field("gamertag", r.gamertag),
       core::json::custom("status",
                          [&r](const Value& x) -> ReadStatus {
                            auto i = core::json::read_variant(x, {"ready", "needs_reauth"});
                            if (!i) return std::unexpected(std::move(i).error());
                            r.status = *i == 0 ? AccountStatus::Ready : AccountStatus::NeedsReauth;
                            return {};
                          }),
       core::json::required("addedAt", r.added_at), core::json::field("lastUsedAt", r.last_used_at)}));
  return r;
}

}  // namespace

}  // namespace varu::auth

template <>
struct varu::core::json::Reader<varu::auth::AccountRecord> {
  static Read<varu::auth::AccountRecord> read(const Value& v) { return varu::auth::read_record(v); }
};

namespace varu::auth {

core::Result<AccountsFile> read_accounts_file(std::string_view text, std::string_view context) {
  // The accounts' records may hold tokens an older version kept there.
  return core::json::read_secret_document(
      text, context,
      [](const core::json::Value& root) -> core::json::Read<AccountsFile> {
        AccountsFile f;
        VARU_TRY_VOID(core::json::read_record(
            root, {.name = "AccountsFile"},
            {core::json::required("version", f.version), core::json::field("activeId", f.active_id),
             core::json::field("clientId", f.client_id), core::json::field("accounts", f.accounts)}));
        return f;
      },
      {.max_depth = 16});
}

core::Result<std::string> write_accounts_file(const AccountsFile& file) {
  nlohmann::ordered_json root;
  root["version"] = file.version;
  root["activeId"] = file.active_id ? nlohmann::ordered_json(*file.active_id) : nlohmann::ordered_json(nullptr);
  root["clientId"] = file.client_id;
  auto list = nlohmann::ordered_json::array();
  for (const auto& r : file.accounts) {
    nlohmann::ordered_json a;
    a["id"] = r.id;
    a["kind"] = r.kind == AccountKind::Microsoft ? "microsoft" : "offline";
    a["username"] = r.username;
    if (r.skin) a["skin"] = {{"url", r.skin->url}, {"variant", r.skin->variant}};
    if (r.cape_url) a["capeUrl"] = *r.cape_url;
    if (r.xuid) a["xuid"] = *r.xuid;
    if (r.gamertag) a["gamertag"] = *r.gamertag;
    a["status"] = r.status == AccountStatus::Ready ? "ready" : "needs_reauth";
    a["addedAt"] = r.added_at;
    if (r.last_used_at) a["lastUsedAt"] = *r.last_used_at;
    list.push_back(std::move(a));
  }
  root["accounts"] = std::move(list);
  return core::json::write_pretty(root, "accounts.json");
}

AccountInfo account_info(const AccountRecord& record, const std::set<std::string>& missing_tokens) {
  AccountInfo i;
  i.id = record.id;
  i.kind = record.kind;
  i.username = record.username;
  i.uuid = record.id;
  if (record.skin) i.skin_url = record.skin->url;
  i.cape_url = record.cape_url;
  i.needs_login = record.kind == AccountKind::Microsoft &&
                  (record.status == AccountStatus::NeedsReauth || missing_tokens.contains(record.id));
  return i;
}

nlohmann::ordered_json account_info_json(const AccountInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.id;
  j["kind"] = info.kind == AccountKind::Microsoft ? "microsoft" : "offline";
  j["username"] = info.username;
  j["uuid"] = info.uuid;
  if (info.skin_url) j["skinUrl"] = *info.skin_url;
  if (info.cape_url) j["capeUrl"] = *info.cape_url;
  j["needsLogin"] = info.needs_login;
  return j;
}

nlohmann::ordered_json accounts_view_json(const AccountsView& view) {
  nlohmann::ordered_json j;
  auto list = nlohmann::ordered_json::array();
  for (const auto& a : view.accounts) list.push_back(account_info_json(a));
  j["accounts"] = std::move(list);
  j["activeId"] = view.active_id ? nlohmann::ordered_json(*view.active_id) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace varu::auth
