// What the content tasks (install, install versions, update) share: the
// services their job installs with, the project lookup that must succeed
// before a task exists, the title phrases and the start itself. A content
// task has no key and no busy check: every call registers a new task, and
// the installers order their writes of `content.json` by the instance's
// content lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/command_call.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::app {

// The services a content job installs with: the managed Modrinth client, the
// downloader current now and the game services' endpoints table, which the
// handle keeps alive for as long as the job holds it.
std::expected<std::shared_ptr<const content::InstallServices>, CommandFailure> content_job_services(
    const CommandCall& call);

// The project `id_or_slug` through the managed client (its cache first); an
// unknown project or a failed request is the command's error.
std::expected<content::SharedProject, CommandFailure> fetch_content_project(const CommandCall& call,
                                                                            std::string_view id_or_slug);

// Task titles: {code, {name}} filled into `english` ("Installing {}"), and
// {code, {count}} likewise ("Updating {} mods").
core::Phrase named_title(std::string code, std::string_view english, const std::string& name);
core::Phrase counted_title(std::string code, std::string_view english, std::uint64_t count);

// Registers `spec` in the core's task list, runs `job` detached on the
// blocking pool (success ends the task done, `Cancelled` cancelled, any
// other error failed with a "task failed" warning) and answers the new
// task's record without waiting for the job.
CommandOutput start_content_task(const CommandCall& call, core::TaskSpec spec, core::TaskWork job);

}  // namespace varu::app
