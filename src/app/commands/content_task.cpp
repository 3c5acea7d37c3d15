/*
 * Supplies what a content command needs before it can start a task, and the start itself. Each
 * needed state is looked up with `VARU_TRY`, so a missing one ends the command with its failure
 * before a task is registered.
 */
#include "app/commands/content_task.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_result.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/modrinth/lookups.h"

namespace varu::app {

std::expected<std::shared_ptr<const content::InstallServices>, CommandFailure> content_job_services(
    const CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  auto services = VARU_TRY(call.state<GameServices>());
  struct Held {
    std::shared_ptr<const GameServices> owner;
    content::InstallServices services;
  };
  auto held = std::make_shared<Held>();
  held->owner = services;
  held->services = content::InstallServices{std::move(client), core->downloader(), &services->endpoints};
  // Aliasing pointer: it points at the inner struct but shares ownership of the whole `Held`. The
  // services refer to the endpoints by raw pointer, so `owner` has to live as long as any copy of
  // this.
  return std::shared_ptr<const content::InstallServices>(held, &held->services);
}

std::expected<content::SharedProject, CommandFailure> fetch_content_project(const CommandCall& call,
                                                                            std::string_view id_or_slug) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  auto project = content::modrinth_get_project(*client, id_or_slug);
  if (!project) return command_failed(project.error());
  return std::move(*project);
}

core::Phrase named_title(std::string code, std::string_view english, const std::string& name) {
  // `fmt::runtime` skips the compile-time check, so a malformed `english` throws
  // `fmt::format_error` when the title is built.
  return core::Phrase{std::move(code), {{"name", name}}, fmt::format(fmt::runtime(english), name)};
}

core::Phrase counted_title(std::string code, std::string_view english, std::uint64_t count) {
  return core::Phrase{std::move(code), {{"count", static_cast<std::int64_t>(count)}},
                      fmt::format(fmt::runtime(english), count)};
}

CommandOutput start_content_task(const CommandCall& call, core::TaskSpec spec, core::TaskWork job) {
  auto core = VARU_TRY(call.state<CoreState>());
  const core::StartedTask started = core::spawn_task(*core->tasks(), std::move(spec), std::move(job));
  // Taken after the start, so the record may already show progress made by the job.
  return answer_json(core::write_task_record_json(core::snapshot(*started.task)));
}

}  // namespace varu::app
