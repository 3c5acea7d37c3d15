/*
 * Parses the rules document and sorts its rules into accepted and skipped ones. A fault in the
 * document's own members fails the whole call, while a fault inside a rule only adds an entry to
 * `skipped`. To allow that, the rules stay JSON values until the document has passed its checks.
 */
#include "core/security/security_rules.h"

#include <fmt/format.h>

#include <set>

#include "core/json/record.h"
#include "core/security/date_order.h"
#include "core/security/json_values.h"

namespace varu::core::security {
namespace {

struct RawDocument {
  std::uint32_t format = 0;
  std::uint64_t sequence = 0;
  std::string issued;
  std::string expires;
  std::vector<json::Document> rules;  // each sorted
};

json::Read<RawDocument> read_raw_document(const json::Value& v) {
  RawDocument d;
  // Rules are held as parsed values, so a malformed rule can't fail the document.
  const auto rules = [&](const json::Value& f) -> json::ReadStatus {
    d.rules = VARU_TRY(array_documents(f));
    return {};
  };
  // The record isn't strict, so unknown members of the document are ignored, unlike those of a
  // rule.
  VARU_TRY_VOID(json::read_record(v, {.name = "RawDocument"},
                                  {json::required("format", d.format), json::required("sequence", d.sequence),
                                   json::required("issued", d.issued), json::required("expires", d.expires),
                                   json::custom("rules", rules, true)}));
  return d;
}

}  // namespace

TextResult<SecurityRules> parse_security_rules(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto raw = read_raw_document(doc->root());
  if (!raw) return std::unexpected(raw.error().text());

  if (raw->format != 1) return std::unexpected(fmt::format("format {} (this launcher reads {})", raw->format, 1));
  auto period = document_period(raw->issued, raw->expires, "it expires before it was issued");
  if (!period) return std::unexpected(std::move(period).error());

  SecurityRules out;
  out.sequence = raw->sequence;
  out.issued = period->issued;
  out.expires = period->expires;
  // Holds ids of accepted rules only. A rule that fails its checks never gets here, so a later
  // valid rule may still use its id.
  std::set<std::string> ids;
  for (const auto& element : raw->rules) {
    // Read separately because a failed rule returns no id to report.
    const std::optional<std::string> pre_id = json::string_member(element.root(), "id");
    auto rule = read_security_rule(element.root());
    if (!rule) {
      out.skipped.push_back({pre_id, std::move(rule).error()});
    } else if (!ids.insert(rule->id).second) {
      out.skipped.push_back({pre_id, "a second rule with this id"});
    } else {
      out.rules.push_back(std::move(*rule));
    }
  }
  return out;
}

}  // namespace varu::core::security
