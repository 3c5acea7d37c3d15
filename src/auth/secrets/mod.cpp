/*
 * Converts token records to JSON and back, and keeps them in memory for the store that has no disk
 * behind it. Writing goes from secrets_to_json through put_member to the put overload for the
 * value's type, all appending to one SecretText. Reading goes from secrets_from_json to
 * read_secrets, whose field callbacks fill a local record. The two directions share no table of
 * keys, so a renamed or added field must be changed in both.
 */
#include "auth/secrets/mod.h"

#include <fmt/format.h>

#include "auth/text.h"
#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::auth {

std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::MsAccess: return "MsAccess";
    case TokenKind::Xbox: return "Xbox";
    case TokenKind::Xsts: return "Xsts";
  }
  // Reached just for a value outside the enum. The switch has no default label, so compilers can
  // warn when a new kind is left out.
  return "MsAccess";
}

// Each test asks whether a link lies at or below `from`. With Xbox the first is false and the
// second true, so ms_access stays; xsts is last in the chain and goes in every case. The Minecraft
// token, both refresh tokens and the recovery flag are kept.
void Secrets::zeroize(TokenKind from) {
  if (from == TokenKind::MsAccess) ms_access.reset();
  if (from != TokenKind::Xsts) xbox.reset();
  xsts.reset();
}

namespace {

// Writes one object into the caller's buffer, which must outlive it. Call open, then key followed
// directly by its value for each member, then close; `first` decides whether a comma is due.
// `level` is the depth of the object's own braces: at level 1 members are indented by 4 spaces and
// the closing brace by 2.
struct ObjectWriter {
  SecretText& out;
  bool pretty;
  int level;
  bool first = true;

  void open() { out.append("{"); }
  void key(std::string_view k) {
    if (!first) out.append(",");
    first = false;
    if (pretty) {
      out.append("\n");
      out.append(std::string(static_cast<std::size_t>(2 * (level + 1)), ' '));
    }
    append_json_string(out, k);
    out.append(pretty ? ": " : ":");
  }
  void close() {
    // An object without members stays "{}" in the pretty form too.
    if (pretty && !first) {
      out.append("\n");
      out.append(std::string(static_cast<std::size_t>(2 * level), ' '));
    }
    out.append("}");
  }
};

// The values of the record, each written at its nesting level.
void put(SecretText& out, const SecretText& t, bool, int) { append_json_string(out, t.view()); }

void put(SecretText& out, const ExpiringToken& t, bool pretty, int level) {
  ObjectWriter w{out, pretty, level};
  w.open();
  w.key("token");
  append_json_string(out, t.token.view());
  w.key("expiresAt");
  out.append(std::to_string(t.expires_at));
  w.close();
}

void put(SecretText& out, const XboxToken& t, bool pretty, int level) {
  ObjectWriter w{out, pretty, level};
  w.open();
  w.key("token");
  append_json_string(out, t.token.view());
  w.key("uhs");
  append_json_string(out, t.uhs);
  w.key("expiresAt");
  out.append(std::to_string(t.expires_at));
  w.close();
}

// A member written only when the value is present.
template <class T>
void put_member(ObjectWriter& w, std::string_view key, const std::optional<T>& value) {
  // Returning before key() leaves no stray key or comma for an absent value, and the next member
  // still counts as the first.
  if (!value) return;
  w.key(key);
  // The value sits one level deeper than this object. The overload for plain text ignores the
  // layout arguments, which it takes so that this one call fits all types.
  put(w.out, *value, w.pretty, w.level + 1);
}

// A text field read straight into a wiped text.
core::json::Field secret_field(std::string_view key, SecretText& out) {
  // The callback keeps a reference to `out`, so the field must be used while the record it fills
  // is alive.
  return core::json::custom(key, [&out](const core::json::Value& v) -> core::json::ReadStatus {
    auto s = v.string();
    if (!s) return std::unexpected(std::move(s).error());
    out = SecretText::take(*s);
    return {};
  });
}

// Both members must be there: {"token":"t"} is refused for its missing expiresAt. A custom field
// has no "required" form of its own here, so a lambda called on the spot sets the flag.
core::json::Read<ExpiringToken> read_expiring(const core::json::Value& v) {
  ExpiringToken t;
  VARU_TRY_VOID(core::json::read_record(v, {.name = "ExpiringToken"},
                                        {[&] {
                                           auto f = secret_field("token", t.token);
                                           f.required = true;
                                           return f;
                                         }(),
                                         core::json::required("expiresAt", t.expires_at)}));
  return t;
}

// Serves both the xbox and the xsts slot, which have the same three required members.
core::json::Read<XboxToken> read_xbox(const core::json::Value& v) {
  XboxToken t;
  VARU_TRY_VOID(core::json::read_record(v, {.name = "XboxToken"},
                                        {[&] {
                                           auto f = secret_field("token", t.token);
                                           f.required = true;
                                           return f;
                                         }(),
                                         core::json::required("uhs", t.uhs),
                                         core::json::required("expiresAt", t.expires_at)}));
  return t;
}

template <class T, class F>
core::json::Field optional_object(std::string_view key, std::optional<T>& out, F reader) {
  // Null means the same as an absent key. `out` is assigned after the reader has succeeded, so a
  // broken nested object never leaves a half-filled token behind.
  return core::json::custom(key, [&out, reader](const core::json::Value& v) -> core::json::ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto r = reader(v);
    if (!r) return std::unexpected(std::move(r).error());
    out = std::move(*r);
    return {};
  });
}

core::json::Field optional_secret(std::string_view key, std::optional<SecretText>& out) {
  return core::json::custom(key, [&out](const core::json::Value& v) -> core::json::ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto s = v.string();
    if (!s) return std::unexpected(std::move(s).error());
    out = SecretText::take(*s);
    return {};
  });
}

}  // namespace

// `level` lets the record be embedded in a larger pretty document. The opening brace isn't
// indented, since it follows the caller's key. At level 1, "msAccess" gets 4 spaces, its "token"
// 6, and the final brace 2.
SecretText secrets_to_json(const Secrets& s, bool pretty, int level) {
  SecretText out;
  ObjectWriter w{out, pretty, level};
  w.open();
  put_member(w, "msRefreshToken", s.ms_refresh_token);
  put_member(w, "msAccess", s.ms_access);
  put_member(w, "xbox", s.xbox);
  put_member(w, "xsts", s.xsts);
  put_member(w, "minecraft", s.minecraft);
  put_member(w, "varuRefreshToken", s.varu_refresh_token);
  // A false flag is left out, and reading a record without the key gives false again.
  if (s.varu_recovery) {
    w.key("varuRecovery");
    out.append("true");
  }
  w.close();
  return out;
}

namespace internal {

// The fields refer to `s`, which therefore has to outlive the read_record call. Turning
// `positional` off refuses an array in place of the object. The token slots accept null, but
// varuRecovery is a plain field and doesn't.
core::json::Read<Secrets> read_secrets(const core::json::Value& v) {
  Secrets s;
  VARU_TRY_VOID(core::json::read_record(
      v, {.name = "Secrets", .positional = false},
      {optional_secret("msRefreshToken", s.ms_refresh_token), optional_object("msAccess", s.ms_access, read_expiring),
       optional_object("xbox", s.xbox, read_xbox), optional_object("xsts", s.xsts, read_xbox),
       optional_object("minecraft", s.minecraft, read_expiring),
       optional_secret("varuRefreshToken", s.varu_refresh_token), core::json::field("varuRecovery", s.varu_recovery)}));
  return s;
}

}  // namespace internal

core::Result<Secrets> secrets_from_json(std::string_view text, std::string_view context) {
  return core::json::read_secret_document(text, context, internal::read_secrets);
}

// The record is copied inside the callback, so no reference into the map leaves the guard. An
// unknown id is a success with an empty optional, not an error.
core::Result<std::optional<Secrets>> MemoryStore::load(const std::string& id) {
  return records_.with([&](const auto& records) -> core::Result<std::optional<Secrets>> {
    auto it = records.find(id);
    if (it == records.end()) return std::optional<Secrets>();
    return std::optional<Secrets>(it->second);
  });
}

// Replaces the whole record of an id that is already there; nothing is merged.
core::Status MemoryStore::save(const std::string& id, const Secrets& record) {
  records_.with([&](auto& records) { records[id] = record; });
  return {};
}

// Erasing an unknown id does nothing, so a repeated removal succeeds.
core::Status MemoryStore::remove(const std::string& id) {
  records_.with([&](auto& records) { records.erase(id); });
  return {};
}

// This and the two functions below dereference `store` unchecked, so it must not be null.
core::Result<std::optional<Secrets>> load_secrets(const std::shared_ptr<SecretStore>& store, std::string id) {
  return store->load(id);
}

core::Status save_secrets(const std::shared_ptr<SecretStore>& store, std::string id, const Secrets& record) {
  return store->save(id, record);
}

core::Status remove_secrets(const std::shared_ptr<SecretStore>& store, std::string id) {
  return store->remove(id);
}

}  // namespace varu::auth
