// The security notices of one instance as the front end lists them: first
// the library replacements its last install made because of a rule (from
// the install stamp, with the rule's message and link only while that rule
// is still in force), then the notices of the rules that match it now.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/instance/instance_config.h"
#include "game/security/security_eval.h"
#include "game/state/game.h"

namespace varu::game {

// The first rule of the snapshot, in document order, with this id whose
// expiry lies after the snapshot's time (compared as instants, whatever the
// offsets); none without one or without a document.
const SecurityRule* find_rule_in_force(const RulesSnapshot& snapshot, std::string_view id);

// `libraryChange` "Uses {to} instead of {from}", params from and to.
NoticeChange library_change(std::string_view from, std::string_view to);

// The replacement notices of the install stamp's swaps, in its order.
std::vector<SecurityNotice> library_override_notices(const RulesSnapshot& snapshot,
                                                     const std::vector<AppliedLibrary>& swaps);

// The instance's replacement notices, then `check_instance`'s. Blocking
// (reads the stamp; the rules check may take the instance's content lock, so
// it must not be called under one).
std::vector<SecurityNotice> instance_security_notices(const Game& game, std::string_view id,
                                                      const InstanceConfig& config);

// One notice as the front end reads it: rule and kind, then message, link,
// mods and changes (each left out when empty), a change as its code and
// params, not its English text.
nlohmann::ordered_json security_notice_json(const SecurityNotice& notice);

}  // namespace varu::game
