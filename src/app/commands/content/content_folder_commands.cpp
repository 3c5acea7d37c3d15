/*
 * Lists, toggles and removes the files of one content folder. The three commands share a shape: a
 * parameter list fills an argument struct, open_target resolves the instance id, and a content
 * function does the work on that target. A failure to open the target ends the command before any
 * file is touched. What differs is the reply: a list, a single item or a bare status.
 */
#include "app/commands/content/content_folder_commands.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/content/listing.h"
#include "content/content/remove.h"
#include "content/content/toggle.h"
#include "content/util/file_names.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

// `kind` goes through read_content_folder, so an unknown text is refused while arguments are read
// and the handler only sees a parsed folder kind.
struct ContentListArgs {
  std::string instance_id;
  ReadValue<content::read_content_folder> kind;
};
constexpr auto kContentListParams = core::json::param_list<ContentListArgs>(
    core::json::required_param<&ContentListArgs::instance_id>("instanceId"),
    read_param<&ContentListArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice));

CommandOutput content_list_command(CommandCall& call, const ContentListArgs& args) {
  const auto id = args.instance_id;
  const auto kind = args.kind;
  const auto target = VARU_TRY(open_target(call, id));
  // The lambda is applied to the listed items and writes them as an array, one content_item_json
  // per item; an empty folder gives [].
  return answer_result(content::content_list(target, kind), [](const std::vector<content::ContentItem>& items) {
    return core::json::json_array_of(items, content::content_item_json);
  });
}

// `enabled` is the state wanted, not a request to flip it: sending true for a file that is already
// enabled leaves its name as it is.
struct ContentToggleArgs {
  std::string instance_id;
  ReadValue<content::read_content_folder> kind;
  std::string file;
  bool enabled;
};
constexpr auto kContentToggleParams = core::json::param_list<ContentToggleArgs>(
    core::json::required_param<&ContentToggleArgs::instance_id>("instanceId"),
    read_param<&ContentToggleArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice),
    core::json::required_param<&ContentToggleArgs::file>("file"),
    core::json::required_param<&ContentToggleArgs::enabled>("enabled"));

CommandOutput content_toggle_command(CommandCall& call, const ContentToggleArgs& args) {
  const auto id = args.instance_id;
  const auto kind = args.kind;
  const auto file = args.file;
  const auto enabled = args.enabled;
  const auto target = VARU_TRY(open_target(call, id));
  // The reply is the item after the change. Callers need its `file`, since disabling example.jar
  // renames it to example.jar.disabled and later calls must use that name.
  return answer_result(content::content_set_enabled(target, kind, file, enabled), content::content_item_json);
}

// Takes a list, so one call can remove several files; an empty list is valid and does nothing.
struct ContentRemoveArgs {
  std::string instance_id;
  ReadValue<content::read_content_folder> kind;
  std::vector<std::string> files;
};
constexpr auto kContentRemoveParams = core::json::param_list<ContentRemoveArgs>(
    core::json::required_param<&ContentRemoveArgs::instance_id>("instanceId"),
    read_param<&ContentRemoveArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice),
    core::json::required_param<&ContentRemoveArgs::files>("files"));

CommandOutput content_remove_command(CommandCall& call, const ContentRemoveArgs& args) {
  const auto id = args.instance_id;
  const auto kind = args.kind;
  // Copied without const, unlike the other locals, so that the list can be moved into
  // content_remove below; `args` itself is const and can't be moved from.
  auto files = args.files;
  const auto target = VARU_TRY(open_target(call, id));
  // There is no value to return, so success is answered as null.
  return answer_status(content::content_remove(target, kind, std::move(files)));
}

}  // namespace

void add_content_folder_commands(CommandTable& table) {
  // All three run as tasks, and the names given here are the ones that callers send.
  table.add("content_list", RunMode::Task, kContentListParams, content_list_command);
  table.add("content_toggle", RunMode::Task, kContentToggleParams, content_toggle_command);
  table.add("content_remove", RunMode::Task, kContentRemoveParams, content_remove_command);
}

}  // namespace varu::app
