/*
 * Turns account records into JSON and back through lists of field rows, each row tying a key to a
 * member of the object it was built from. The list functions are templates over `Self`, so one
 * list serves both reading into a mutable object and writing from a const one, and the two
 * directions can't use different keys. Stored records and the page's view share their first three
 * keys, and `account_info` converts a stored record to the view's form.
 */
#include "auth/records.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"

namespace varu::auth {

std::string_view skin_variant_name(SkinVariant v) { return v == SkinVariant::Slim ? "slim" : "classic"; }

namespace {

namespace json = core::json;
namespace rows = core::json::rows;

// The names stand in the order of the enumerators, Microsoft then Offline, and likewise Ready then
// NeedsReauth below. A new enumerator needs its name at the matching position.
constexpr std::array<std::string_view, 2> kKinds = {"microsoft", "offline"};
constexpr std::array<std::string_view, 2> kStatuses = {"ready", "needs_reauth"};

// The keys an account's record and its view for the page both start with.
template <class Self>
json::FieldsFor<Self> identity_fields(Self& a) {
  return {rows::required("id", a.id), rows::variant("kind", a.kind, kKinds, rows::Need::Required),
          rows::required("username", a.username)};
}

template <class Self>
json::FieldsFor<Self> account_fields(Self& r) {
  // Starts from the shared rows and adds the stored-only ones, so a change to `identity_fields`
  // changes both accounts.json and the page's JSON.
  json::FieldsFor<Self> fields = identity_fields(r);
  fields.then(json::FieldsFor<Self>{
      rows::field("skin", r.skin),
      rows::field("capeUrl", r.cape_url),
      rows::field("xuid", r.xuid),
      rows::field("gamertag", r.gamertag),
      rows::variant("status", r.status, kStatuses, rows::Need::Optional),
      rows::required("addedAt", r.added_at),
      rows::field("lastUsedAt", r.last_used_at),
  });
  return fields;
}

template <class Self>
json::FieldsFor<Self> accounts_file_fields(Self& f) {
  return {rows::required("version", f.version), rows::field("activeId", f.active_id, json::Absent::Null),
          rows::field("clientId", f.client_id), rows::field("accounts", f.accounts)};
}

}  // namespace

template <json::Over<SkinInfo> Self>
json::Description<Self> describe(Self& s) {
  return {.rules = {.name = "SkinInfo"},
          .fields = {rows::required("url", s.url), rows::required("variant", s.variant)}};
}

template <json::Over<AccountRecord> Self>
json::Description<Self> describe(Self& r) {
  return {.rules = {.name = "AccountRecord"}, .fields = account_fields(r)};
}

core::Result<AccountsFile> read_accounts_file(std::string_view text, std::string_view context) {
  // The accounts' records may hold tokens an older version kept there.
  return core::json::read_secret_document(
      text, context,
      [](const core::json::Value& root) -> core::json::Read<AccountsFile> {
        // Starts from the struct's defaults, version 1 with no accounts, and the rows then read
        // into it.
        AccountsFile f;
        VARU_TRY_VOID(accounts_file_fields(f).read(root, {.name = "AccountsFile"}));
        return f;
      },
      {.max_depth = 16});
}

core::Result<std::string> write_accounts_file(const AccountsFile& file) {
  return core::json::write_pretty(accounts_file_fields(file).write(), "accounts.json");
}

AccountInfo account_info(const AccountRecord& record, const std::set<std::string>& missing_tokens) {
  AccountInfo i;
  i.id = record.id;
  i.kind = record.kind;
  i.username = record.username;
  // A record has no separate uuid; its id fills both members.
  i.uuid = record.id;
  if (record.skin) i.skin_url = record.skin->url;
  i.cape_url = record.cape_url;
  // The kind is tested first: a `Ready` Microsoft account whose id is in `missing_tokens` needs a
  // login, while an offline account in the same set doesn't.
  i.needs_login = record.kind == AccountKind::Microsoft &&
                  (record.status == AccountStatus::NeedsReauth || missing_tokens.contains(record.id));
  return i;
}

nlohmann::ordered_json account_info_json(const AccountInfo& info) {
  return identity_fields(info)
      .then(json::WriteFields{rows::field("uuid", info.uuid), rows::field("skinUrl", info.skin_url),
                              rows::field("capeUrl", info.cape_url), rows::field("needsLogin", info.needs_login)})
      .write();
}

nlohmann::ordered_json accounts_view_json(const AccountsView& view) {
  nlohmann::ordered_json j;
  // Made as an array from the start, so a view without accounts gives [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& a : view.accounts) list.push_back(account_info_json(a));
  j["accounts"] = std::move(list);
  // The key is written even when no account is active, as null, so the page can count on finding
  // it.
  j["activeId"] = view.active_id ? nlohmann::ordered_json(*view.active_id) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace varu::auth
