/*
 * Turns one rule's JSON value into a checked SecurityRule in two stages. The Reader
 * specializations and read_raw_rule first fill plain Raw structs, which is where a missing,
 * unknown or wrongly typed member is refused. read_security_rule then checks the values in a fixed
 * order and returns the first failure as a sentence, so moving a check changes which error a
 * caller sees. The action variant is built last, from members that check_kind has already passed.
 * The fingerprint is taken from the JSON value itself and doesn't depend on either stage.
 */
#include "core/security/security_rule.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/security/date_order.h"
#include "core/security/json_values.h"
#include "core/security/text_rules.h"
#include "core/util/hash.h"
#include "core/util/url_parts.h"

namespace varu::core::security {

using base::is_ascii_digit;
using base::is_ascii_lower;

namespace {

using json::Read;
using json::ReadStatus;
using json::Value;

// When no alternative fits, one of these fixed sentences replaces the inner errors, so a bad
// element inside a list or range is reported against the whole value.
constexpr std::string_view kUntaggedOneOrMany = "data did not match any variant of untagged enum OneOrMany";
constexpr std::string_view kUntaggedVersions = "data did not match any variant of untagged enum RawVersions";

Read<OneOrMany> read_one_or_many(const Value& v) {
  if (v.is_string()) return OneOrMany(*v.string());
  if (auto list = json::read_as<std::vector<std::string>>(v)) return OneOrMany(std::move(*list));
  return std::unexpected(v.error(std::string(kUntaggedOneOrMany)));
}

Read<RawRange> read_range(const Value& v) {
  RawRange r;
  VARU_TRY_VOID(json::read_record(v, strict_record("RawRange"),
                                  {json::field("min", r.min), json::field("max", r.max), json::field("below", r.below)}));
  return r;
}

Read<RawVersions> read_versions(const Value& v) {
  // An array that isn't a list of strings isn't refused yet. It goes on to read_range, because a
  // record can also be written as an array of its members in order.
  if (v.is_array())
    if (auto list = json::read_as<std::vector<std::string>>(v)) return RawVersions(std::move(*list));
  if (auto range = read_range(v)) return RawVersions(std::move(*range));
  return std::unexpected(v.error(std::string(kUntaggedVersions)));
}

// A `OneOrMany` member: null counts as absent unless it is required.
json::Field one_or_many(std::string_view key, std::optional<OneOrMany>& out, bool required = false) {
  // The lambda keeps a reference to `out`, so the target must outlive the returned Field.
  // `required` is used twice: the Field needs it to refuse an absent member, and the lambda needs
  // it to send null on to read_one_or_many, where it fails, instead of clearing `out`.
  return json::custom(
      key,
      [&out, required](const Value& v) -> ReadStatus {
        if (v.is_null() && !required) {
          out.reset();
          return {};
        }
        out = VARU_TRY(read_one_or_many(v));
        return {};
      },
      required);
}

// The `message` member: language tag to text.
json::Field message_map(std::string_view key, std::optional<std::map<std::string, std::string>>& out) {
  return json::custom(key, [&out](const Value& v) -> ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    // Texts are gathered in a local map, so a value that isn't a string returns early and leaves
    // `out` as it was. A repeated tag keeps its last text.
    std::map<std::string, std::string> texts;
    for (const json::Member& m : VARU_TRY(v.object())) texts.insert_or_assign(std::string(m.key), VARU_TRY(m.value().string()));
    out = std::move(texts);
    return {};
  });
}

}  // namespace
}  // namespace varu::core::security

// The match's parts read as members of other records.
template <>
struct varu::core::json::Reader<varu::core::security::RawVersions> {
  static Read<varu::core::security::RawVersions> read(const Value& v) { return varu::core::security::read_versions(v); }
};
template <>
struct varu::core::json::Reader<varu::core::security::RawLoader> {
  static Read<varu::core::security::RawLoader> read(const Value& v) {
    varu::core::security::RawLoader l;
    // one_or_many fills an optional, while `kind` in RawLoader is a plain value. Passing true for
    // `required` guarantees the optional is set once read_record succeeds, which the dereference
    // below relies on.
    std::optional<varu::core::security::OneOrMany> kind;
    VARU_TRY_VOID(read_record(v, varu::core::security::strict_record("RawLoader"),
                              {varu::core::security::one_or_many("kind", kind, true), field("versions", l.versions)}));
    l.kind = std::move(*kind);
    return l;
  }
};
template <>
struct varu::core::json::Reader<varu::core::security::RawModMatch> {
  static Read<varu::core::security::RawModMatch> read(const Value& v) {
    varu::core::security::RawModMatch m;
    // The record name appears in error sentences, as in "expected struct RawRule", so this one
    // reports itself as RawMod and not by the C++ type's name.
    VARU_TRY_VOID(read_record(v, varu::core::security::strict_record("RawMod"),
                              {varu::core::security::one_or_many("modrinth", m.modrinth), varu::core::security::one_or_many("sha1", m.sha1), field("id", m.id),
                               field("versions", m.versions)}));
    return m;
  }
};
template <>
struct varu::core::json::Reader<varu::core::security::RawMatch> {
  static Read<varu::core::security::RawMatch> read(const Value& v) {
    varu::core::security::RawMatch m;
    VARU_TRY_VOID(read_record(v, varu::core::security::strict_record("RawMatch"),
                              {field("minecraft", m.minecraft), field("loader", m.loader), varu::core::security::one_or_many("os", m.os),
                               varu::core::security::one_or_many("arch", m.arch), field("mod", m.mod)}));
    return m;
  }
};
template <>
struct varu::core::json::Reader<varu::core::security::RawReplacement> {
  static Read<varu::core::security::RawReplacement> read(const Value& v) {
    varu::core::security::RawReplacement r;
    // Only presence and type are settled here. A replacement with a bad `sha1` and no `size`
    // therefore reports the missing `size`, since check_replacement runs later.
    VARU_TRY_VOID(read_record(v, varu::core::security::strict_record("RawReplacement"),
                              {required("name", r.name), required("url", r.url), required("sha1", r.sha1),
                               required("size", r.size)}));
    return r;
  }
};

namespace varu::core::security {
namespace {

// The rule as written, before its values are checked. The optionals keep "absent" apart from
// "present", which check_kind needs: `required` set to false on a warn rule is still refused.
struct RawRule {
  std::string id;
  std::string kind;
  std::string expires;
  std::string reason;
  std::optional<std::string> link;
  std::optional<std::map<std::string, std::string>> message;
  RawMatch match;
  std::optional<std::string> library;
  std::optional<RawVersions> versions;
  std::optional<RawReplacement> replacement;
  std::optional<std::vector<std::string>> args;
  std::optional<bool> required;
};

// The order of the fields is visible outside: it is the order in the "expected one of" error and
// the order of the elements when a rule is written as an array.
Read<RawRule> read_raw_rule(const Value& v) {
  RawRule r;
  VARU_TRY_VOID(json::read_record(
      v, strict_record("RawRule"),
      {json::required("id", r.id), json::required("kind", r.kind), json::required("expires", r.expires),
       json::required("reason", r.reason), json::field("link", r.link), message_map("message", r.message),
       json::required("match", r.match), json::field("library", r.library), json::field("versions", r.versions),
       json::field("replacement", r.replacement), json::field("args", r.args), json::field("required", r.required)}));
  return r;
}

bool valid_rule_id(std::string_view id) {
  // The empty test must come first, because front() on an empty view is undefined. The limit
  // counts bytes, which equals characters for every id that passes, as only ASCII is accepted
  // below.
  if (id.empty() || id.size() > 64) return false;
  if (!is_ascii_lower(id.front()) && !is_ascii_digit(id.front())) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '.' || c == '_' || c == '-'; });
}

bool https_link(std::string_view link) {
  auto url = parse_url_parts(link);
  return url && url->scheme == "https" && !url->host.empty();
}

// Checks which members go with the rule's kind and returns the first problem, or nullopt if there
// is none. The kind's name must be checked before this call, because whatever isn't block, warn or
// library_override is treated as jvm_args.
std::optional<std::string> check_kind(const RawRule& r) {
  const bool block_or_warn = r.kind == "block" || r.kind == "warn";
  if (block_or_warn) {
    if (r.library || r.versions || r.replacement || r.args)
      return fmt::format("{} takes no `library`, `versions`, `replacement` or `args`", r.kind);
    // The key must be exactly `en`; a message with only `en-GB` doesn't count.
    if (!r.message || !r.message->contains("en")) return fmt::format("{} needs a message with English (`en`)", r.kind);
    if (r.required) return std::string("`required` belongs to library_override");
    return std::nullopt;
  }
  if (r.kind == "library_override") {
    if (r.args) return std::string("`args` belongs to jvm_args");
    if (!r.library) return std::string("library_override needs `library`");
    // The parsed coordinate is dropped here and only its error is used. read_security_rule parses
    // it again when it builds the action.
    if (auto c = check_library_coordinate(*r.library); !c) return c.error();
    if (!r.versions) return std::string("library_override needs `versions`");
    if (auto v = check_versions(*r.versions); !v) return v.error();
    if (!r.replacement) return std::string("library_override needs `replacement`");
    if (auto rep = check_replacement(*r.replacement); !rep) return rep.error();
    if (r.match.mod) return std::string("a `mod` match is for block and warn rules only");
    return std::nullopt;
  }
  // jvm_args
  if (r.library || r.versions || r.replacement)
    return std::string("`library`, `versions` and `replacement` belong to library_override");
  // An absent list and an empty one get different errors: "needs `args`" against "takes 1 to 16
  // arguments".
  if (!r.args) return std::string("jvm_args needs `args`");
  if (r.args->empty() || r.args->size() > 16) return std::string("jvm_args takes 1 to 16 arguments");
  for (const auto& a : *r.args)
    if (auto e = check_jvm_argument(a)) return e;
  if (r.match.mod) return std::string("a `mod` match is for block and warn rules only");
  if (r.required) return std::string("`required` belongs to library_override");
  return std::nullopt;
}

}  // namespace

std::string rule_fingerprint(const json::Value& value) {
  // `id`, `kind` and `match` stay in the hashed text, so changing one of them gives another
  // fingerprint, while a new expiry date doesn't.
  return sha1_hex(json::write_canonical(value, {"expires", "reason", "link", "message", "required"})).substr(0, 12);
}

TextResult<SecurityRule> read_security_rule(const json::Value& value) {
  SecurityRule rule;
  rule.fingerprint = rule_fingerprint(value);

  // The error here is plain text without a line and column, unlike the errors for the document as
  // a whole.
  auto raw = read_sorted(value, read_raw_rule);
  if (!raw) return std::unexpected(std::move(raw).error());

  if (!valid_rule_id(raw->id))
    return std::unexpected(fmt::format("id \"{}\": lowercase letters, digits, `.`, `_`, `-`, at most 64", raw->id));
  auto expires = document_time(raw->expires);
  if (!expires) return std::unexpected(fmt::format("expires: {}", expires.error()));
  if (trim_unicode(raw->reason).empty()) return std::unexpected(std::string("no reason"));
  if (raw->link && !https_link(*raw->link)) return std::unexpected(fmt::format("link \"{}\" isn't an https URL", *raw->link));
  if (raw->message) {
    // These checks apply to every kind, also where a message is optional. The map is walked in
    // byte order of the tags, so `EN` is looked at before `en`. Length is counted in Unicode
    // scalars: 600 two-byte characters pass although they take 1200 bytes.
    for (const auto& [tag, text] : *raw->message) {
      if (!language_tag(tag)) return std::unexpected(fmt::format("message language \"{}\" isn't a language tag", tag));
      if (trim_unicode(text).empty() || scalar_count(text) > 600)
        return std::unexpected(fmt::format("message \"{}\" is empty or longer than 600 characters", tag));
    }
  }
  // The match is checked before the kind, so a rule with kind "nope" and os "win" reports the os.
  auto match = validate_match(raw->match);
  if (!match) return std::unexpected(std::move(match).error());
  if (raw->kind != "block" && raw->kind != "warn" && raw->kind != "library_override" && raw->kind != "jvm_args")
    return std::unexpected(fmt::format("unknown kind \"{}\"", raw->kind));
  if (auto e = check_kind(*raw)) return std::unexpected(std::move(*e));

  if (raw->kind == "block") {
    rule.action = BlockAction{};
  } else if (raw->kind == "warn") {
    rule.action = WarnAction{};
  } else if (raw->kind == "library_override") {
    // The three results are dereferenced without a test. That holds because check_kind ran the
    // same functions on the same unchanged members; if a check is removed there, it must be
    // handled here.
    rule.action = LibraryOverrideAction{*check_library_coordinate(*raw->library), *check_versions(*raw->versions),
                                        *check_replacement(*raw->replacement)};
  } else {
    rule.action = JvmArgsAction{*raw->args};
  }
  // Members are moved out of `raw` only now, as the error sentences and the action above still
  // read them.
  rule.id = std::move(raw->id);
  rule.match = std::move(*match);
  // Without a message the map stays empty, which is possible for library_override and jvm_args
  // rules only.
  if (raw->message) rule.message = std::move(*raw->message);
  rule.link = std::move(raw->link);
  rule.reason = std::move(raw->reason);
  rule.expires = *expires;
  // True can only come from a library_override rule, because check_kind refuses the member on the
  // other kinds.
  rule.required = raw->required.value_or(false);
  return rule;
}

}  // namespace varu::core::security
