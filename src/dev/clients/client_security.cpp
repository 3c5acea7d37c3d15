/*
 * Stops a launch of test clients at the first match of kind "block", in the order given; matches
 * of another kind pass without a log line.
 */
#include "dev/clients/client_security.h"

#include <algorithm>

#include "core/log.h"

namespace varu::dev {

core::Status check_client_security(std::vector<game::SecurityNotice> matches, std::string_view name) {
  const auto blocking = std::ranges::find(matches, std::string_view("block"), &game::SecurityNotice::kind);
  if (blocking == matches.end()) return {};
  // Without an English text the rule id is logged instead.
  const auto en = blocking->message.find("en");
  core::log::warn("varu_dev::clients::launch", "test clients of {} blocked by security rule {}: {}", name,
                  blocking->rule, en == blocking->message.end() ? blocking->rule : en->second);
  return core::fail(game::security_blocked_error(*blocking));
}

}  // namespace varu::dev
