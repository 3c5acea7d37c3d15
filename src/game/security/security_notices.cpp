/*
 * Builds an instance's notices from two sources, the library swaps recorded in its install stamp
 * and the rules that match it now, and turns a notice into JSON. Recorded swaps are looked up by
 * rule id in the current snapshot to borrow the message and link, and are listed even when that
 * lookup finds nothing.
 */
#include "game/security/security_notices.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "game/instance/install_stamp.h"

namespace varu::game {

namespace {

using nlohmann::ordered_json;

// A change as a notice sends it: its code and params, not its English text.
nlohmann::ordered_json notice_change_json(const NoticeChange& change) {
  ordered_json o = ordered_json::object();
  o["code"] = change.code;
  if (!change.params.empty()) {
    ordered_json params = ordered_json::object();
    // Params keep their list order in the JSON object; a repeated name would overwrite the earlier
    // value.
    for (const auto& [name, value] : change.params) params[name] = value;
    o["params"] = std::move(params);
  }
  return o;
}

}  // namespace

// The result points into the snapshot's rule set, so it is valid only while something still holds
// that set. An expired rule is passed over and the search goes on to a later one with the same id.
const SecurityRule* find_rule_in_force(const RulesSnapshot& snapshot, std::string_view id) {
  if (!snapshot.rules) return nullptr;
  for (const SecurityRule& rule : snapshot.rules->rules)
    if (rule.id == id && rule_active(rule, snapshot.now)) return &rule;
  return nullptr;
}

NoticeChange library_change(std::string_view from, std::string_view to) {
  return NoticeChange{.code = "libraryChange",
                      .message = fmt::format("Uses {} instead of {}", to, from),
                      .params = {{"from", std::string(from)}, {"to", std::string(to)}}};
}

namespace {

// A `library_override` notice: no mods, the one change `libraryChange`.
SecurityNotice library_override_notice(std::string rule, std::string_view from, std::string_view to,
                                       std::map<std::string, std::string> message, std::optional<std::string> link) {
  SecurityNotice n;
  n.rule = std::move(rule);
  n.kind = "library_override";
  n.message = std::move(message);
  n.link = std::move(link);
  n.changes.push_back(library_change(from, to));
  return n;
}

}  // namespace

std::vector<SecurityNotice> library_override_notices(const RulesSnapshot& snapshot,
                                                     const std::vector<AppliedLibrary>& swaps) {
  std::vector<SecurityNotice> out;
  out.reserve(swaps.size());
  for (const AppliedLibrary& swap : swaps) {
    const SecurityRule* rule = find_rule_in_force(snapshot, swap.rule);
    // With no rule in force the notice still goes out, with an empty message map and no link,
    // because the library stays replaced after the rule has gone. The `decltype` gives both
    // branches of the conditional the same map type.
    out.push_back(library_override_notice(swap.rule, swap.from, swap.to, rule ? rule->message : decltype(rule->message){},
                                          rule ? rule->link : std::nullopt));
  }
  return out;
}

std::vector<SecurityNotice> instance_security_notices(const Game& game, std::string_view id,
                                                      const InstanceConfig& config) {
  const RulesSnapshot snapshot = current_rules(game);
  // An instance without a readable stamp contributes no replacement notices, and the rules check
  // below still runs.
  const auto stamp = read_install_stamp(game.paths(), id);
  std::vector<SecurityNotice> out =
      library_override_notices(snapshot, stamp ? stamp->security_libraries : std::vector<AppliedLibrary>{});
  for (SecurityNotice& n : check_instance(game, id, config)) out.push_back(std::move(n));
  return out;
}

nlohmann::ordered_json security_notice_json(const SecurityNotice& notice) {
  ordered_json o = ordered_json::object();
  o["rule"] = notice.rule;
  o["kind"] = notice.kind;
  // Empty parts are left out instead of sent as empty objects, so a swap whose rule has expired
  // yields just rule, kind and changes.
  if (!notice.message.empty()) {
    ordered_json message = ordered_json::object();
    for (const auto& [language, text] : notice.message) message[language] = text;
    o["message"] = std::move(message);
  }
  if (notice.link) o["link"] = *notice.link;
  if (!notice.mods.empty()) o["mods"] = notice.mods;
  if (!notice.changes.empty()) o["changes"] = core::json::json_array_of(notice.changes, notice_change_json);
  return o;
}

}  // namespace varu::game
