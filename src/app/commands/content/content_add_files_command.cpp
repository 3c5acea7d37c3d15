#include "app/commands/content/content_add_files_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/content/add.h"
#include "content/content/identify.h"
#include "content/content/store.h"
#include "core/async/runtime.h"
#include "core/json/writer.h"
#include "core/log.h"

namespace varu::app {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "varu_launcher_lib::commands::content";

ordered_json add_result_json(const content::AddResult& result) {
  ordered_json out = ordered_json::object();
  out["added"] = core::json::json_array_of(result.added, [](const content::AddedFile& f) {
    return ordered_json{{"file", f.name}, {"kind", content::content_folder_json_name(f.folder)}, {"replaced", f.replaced}};
  });
  out["skipped"] = core::json::json_array_of(result.skipped, [](const std::pair<std::string, std::string>& s) {
    return ordered_json{{"name", s.first}, {"reason", s.second}};
  });
  return out;
}

// Links the added files' folders to Modrinth, waiting at most the limit.
// When the time runs out the run is told to stop and left behind: its store
// is one atomic write, so it leaves `content.json` whole either way.
void identify_added(const content::ContentTarget& target, std::shared_ptr<content::ModrinthClient> client,
                    const std::vector<content::AddedFile>& added) {
  std::vector<content::ContentFolder> folders;
  for (const content::AddedFile& f : added) folders.push_back(f.folder);
  std::ranges::sort(folders);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  auto& runtime = core::async::Runtime::current_or_global();
  const core::async::Deadline deadline = core::async::deadline_after(kAddIdentifyLimit);
  const core::async::CancelToken stop = runtime.shutdown_token().child();
  auto run = runtime.spawn_blocking([target, client = std::move(client), folders, stop]() -> core::Status {
    return content::content_identify(target, *client, folders, stop);
  });
  auto joined = run.join(core::async::Until(deadline));
  if (!joined && joined.error() == core::async::WaitError::TimedOut) {
    stop.cancel();
    core::log::info(kLogTarget, "added files not identified in time");
  } else if (!joined) {
    core::log::info(kLogTarget, "added files not identified: {}", run.abandon_reason());
  } else if (!*joined) {
    core::log::info(kLogTarget, "added files not identified: {}", joined->error().to_string());
  }
}

CommandOutput content_add_files_command(CommandCall& call) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>("state"));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto paths = VARU_TRY(call.arg<std::vector<std::string>>("paths"));
  const auto target = VARU_TRY(open_target(call, id));

  // The lock is released before the added files are identified, which takes it again.
  const core::Result<content::AddResult> result = [&] {
    const content::ContentLockGuard held = content::content_index_lock(content::content_index_path(target.meta_dir));
    return content::add_content_files(target, paths);
  }();
  if (!result) return command_failed(result.error());
  if (!result->added.empty()) identify_added(target, std::move(client), result->added);
  return answer_json(add_result_json(*result));
}

}  // namespace

void add_content_add_files_command(CommandTable& table) {
  table.add("content_add_files", RunMode::Task, content_add_files_command);
}

}  // namespace varu::app
