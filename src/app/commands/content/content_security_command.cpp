#include "app/commands/content/content_security_command.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "core/json/writer.h"
#include "game/instance/instance_ops.h"
#include "game/security/security_notices.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

using nlohmann::ordered_json;

// A change as a notice sends it: its code and params, not its English text.
ordered_json notice_change_json(const game::NoticeChange& change) {
  ordered_json o = ordered_json::object();
  o["code"] = change.code;
  if (!change.params.empty()) {
    ordered_json params = ordered_json::object();
    for (const auto& [name, value] : change.params) params[name] = value;
    o["params"] = std::move(params);
  }
  return o;
}

// One notice as the front end reads it (keys left out when empty).
ordered_json security_notice_json(const game::SecurityNotice& notice) {
  ordered_json o = ordered_json::object();
  o["rule"] = notice.rule;
  o["kind"] = notice.kind;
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

CommandOutput security_notices_command(CommandCall& call, const InstanceArgs& args) {
  auto game = VARU_TRY(call.state<game::Game>());
  const auto id = args.instance_id;
  auto config = game::load(*game, id);
  if (!config) return command_failed(config.error());
  return answer_json(
      core::json::json_array_of(game::instance_security_notices(*game, id, *config), security_notice_json));
}

}  // namespace

void add_content_security_command(CommandTable& table) {
  table.add("security_notices", RunMode::Task, kInstanceParams, security_notices_command);
}

}  // namespace varu::app
