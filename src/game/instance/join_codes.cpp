/*
 * Keeps referral codes and invite ids per server address, and converts them from and to JSON text.
 * Reading is all or nothing: one entry of the wrong type makes the result an empty map.
 * `update_join_codes` changes the map and clears out what has expired, while `fresh_attribution`
 * only filters, so both rest on `fresh` for the same lifetimes. Addresses must come in cleaned,
 * because the map matches them exactly.
 */
#include "game/instance/join_codes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"

namespace varu::game {

namespace {

namespace json = core::json;

constexpr std::uint64_t kReferralLifeMs = 2'592'000'000;  // 30 days
constexpr std::uint64_t kInviteLifeMs = 31'536'000'000;   // 365 days

// A template so that one list of members serves the reader with a mutable entry and the writer
// with a const one; the rows' order is the order in the written text.
template <class Self>
json::FieldsFor<Self> entry_fields(Self& e) {
  namespace rows = json::rows;
  return {rows::field("ref", e.ref), rows::field("refAt", e.ref_at), rows::field("id", e.id),
          rows::field("idAt", e.id_at)};
}

json::Read<JoinCodes> read_file(const json::Value& v) {
  JoinCodes codes;
  VARU_TRY_VOID(json::read_record(v, {.name = "JoinCodesFile", .positional = false},
                                  {
                                      json::custom("servers",
                                                   [&codes](const json::Value& servers) -> json::ReadStatus {
                                                     auto members = VARU_TRY(servers.object());
                                                     for (const auto& m : members) {
                                                       JoinCodeEntry e;
                                                       // An error here leaves the whole read, and the
                                                       // entries gathered so far are dropped with it.
                                                       VARU_TRY_VOID(entry_fields(e).read(
                                                           m.value(), {.name = "JoinCodeEntry", .positional = false}));
                                                       codes[std::string(m.key)] = std::move(e);
                                                     }
                                                     return {};
                                                   }),
                                  }));
  return codes;
}

bool fresh(const std::optional<std::uint64_t>& at, std::uint64_t now_ms, std::uint64_t life_ms) {
  if (!at) return false;
  // Unsigned subtraction would wrap for a time in the future, so its age is set to 0: set at 1500
  // and asked at 1000 counts as just set.
  const std::uint64_t age = now_ms > *at ? now_ms - *at : 0;
  // An age equal to the lifetime is already expired.
  return age < life_ms;
}

}  // namespace

std::filesystem::path join_codes_path(const core::Paths& paths) { return paths.root / "join-codes.json"; }

JoinCodes parse_join_codes(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return {};
  auto codes = read_file(doc->root());
  return codes ? std::move(*codes) : JoinCodes{};
}

JoinCodes load_join_codes(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  return text ? parse_join_codes(*text) : JoinCodes{};
}

void update_join_codes(JoinCodes& codes, std::string_view cleaned_address, const std::optional<std::string>& ref,
                       const std::optional<std::string>& id, std::uint64_t now_ms) {
  // This adds the address even when neither code is given; the sweep below then removes such an
  // empty entry.
  JoinCodeEntry& entry = codes[std::string(cleaned_address)];
  if (ref) {
    entry.ref = ref;
    entry.ref_at = now_ms;
  }
  if (id) {
    entry.id = id;
    entry.id_at = now_ms;
  }
  for (auto it = codes.begin(); it != codes.end();) {
    JoinCodeEntry& e = it->second;
    if (!fresh(e.ref_at, now_ms, kReferralLifeMs)) {
      e.ref.reset();
      e.ref_at.reset();
    }
    if (!fresh(e.id_at, now_ms, kInviteLifeMs)) {
      e.id.reset();
      e.id_at.reset();
    }
    // `erase` returns the next entry, so the walk goes on without using the erased iterator.
    it = (!e.ref && !e.id) ? codes.erase(it) : std::next(it);
  }
  const auto latest = [](const JoinCodeEntry& e) { return std::max(e.ref_at.value_or(0), e.id_at.value_or(0)); };
  // One update adds at most one address, but a loaded map may hold more: 300 entries left after
  // the sweep take 44 rounds.
  while (codes.size() > kMaxJoinCodeServers) {
    auto oldest = codes.begin();
    for (auto it = codes.begin(); it != codes.end(); ++it)
      if (latest(it->second) < latest(oldest->second)) oldest = it;
    codes.erase(oldest);
  }
}

std::string join_codes_text(const JoinCodes& codes) {
  nlohmann::ordered_json servers = nlohmann::ordered_json::object();
  for (const auto& [address, e] : codes) {
    servers[address] = entry_fields(e).write();
  }
  // The inner pair begins with a string, so this builds an object with one member and not an
  // array.
  return nlohmann::ordered_json{{"servers", std::move(servers)}}.dump(2);
}

JoinAttribution fresh_attribution(const JoinCodes& codes, std::string_view cleaned_address, std::uint64_t now_ms) {
  JoinAttribution out;
  const auto it = codes.find(cleaned_address);
  if (it == codes.end()) return out;
  // Each code is judged by its own time, so an expired referral doesn't hold back a valid invite.
  if (it->second.ref && fresh(it->second.ref_at, now_ms, kReferralLifeMs)) out.ref = it->second.ref;
  if (it->second.id && fresh(it->second.id_at, now_ms, kInviteLifeMs)) out.id = it->second.id;
  return out;
}

}  // namespace varu::game
