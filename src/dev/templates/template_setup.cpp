/*
 * Brings a template instance to its wanted state in a fixed order, passing each step's result to
 * the next. The install supplies the Java version for the content target, and all later content
 * work goes through that target. The optimized set is chosen before any mod is removed, because
 * the removal has to spare what the set needs, and it is applied last under the pack lock. A
 * failing step returns its error at once, and nothing is rolled back.
 */
#include "dev/templates/template_setup.h"

#include <fmt/format.h>

#include "content/content/instance_json.h"
#include "content/content/listing.h"
#include "content/content/remove.h"
#include "content/modrinth/lookups.h"
#include "content/pack/apply.h"
#include "content/pack/lock.h"
#include "core/async/wait.h"
#include "dev/templates/client_jars.h"
#include "game/instance/instance_config.h"

namespace varu::dev {

namespace {

// The English text is a pattern known only at run time, hence fmt::runtime: a bad placeholder
// throws when the step is reported and isn't caught by the compiler. The name also goes out as a
// parameter, apart from the finished sentence.
void report_step(const core::TaskHandle& task, std::string_view code, std::string_view english,
                 std::string_view name) {
  task.set_stage(core::Phrase{.code = std::string(code),
                              .params = {core::Param{"name", std::string(name)}},
                              .english = fmt::format(fmt::runtime(english), name)});
}

// Takes out the content the instance holds for a Modrinth project the
// workspace no longer lists, unless the template needs it anyway.
core::Status drop_project(const TemplateSetupServices& services, const core::TaskHandle& task,
                          const content::ContentTarget& target, const std::optional<content::PackSet>& chosen,
                          const std::string& name) {
  report_step(task, "removingMod", "Removing {}", name);
  // The workspace's name for a project is resolved first, because installed files are matched by
  // project id. A failed lookup ends the whole job, even if no file of that project is installed.
  auto project = content::modrinth_get_project(*services.content.modrinth, name);
  if (!project) return core::fail(std::move(project).error());
  if (keeps_dropped_project((*project)->id, (*project)->slug, chosen)) return {};
  auto items = content::content_list(target, content::ContentFolder::Mods);
  if (!items) return core::fail(std::move(items).error());
  std::vector<std::string> files;
  for (const content::ContentItem& item : *items) {
    // Items without Modrinth data are passed over, so a jar that merely has a similar name is
    // never removed here. Several files of one project are collected and removed in a single call.
    if (item.modrinth && item.modrinth->project_id == (*project)->id) files.push_back(item.file);
  }
  return content::content_remove(target, content::ContentFolder::Mods, std::move(files));
}

}  // namespace

core::Status setup_template_instance(const TemplateSetupServices& services, const core::TaskHandle& task,
                                     TemplateSetup setup) {
  // 1. The game and its loader.
  auto installed = game::install_game(services.game, *services.install, task, setup.instance_id, false);
  if (!installed) return core::fail(std::move(installed).error());

  // 2. The instance as content operations see it.
  const core::Paths& paths = services.game->paths();
  auto target = content::instance_json_read(paths, setup.instance_id);
  if (!target) return core::fail(std::move(target).error());
  // Known only from the install's stamp, so the install has to come first; the mod installs and
  // the pack below use this same target.
  target->java_major = installed->stamp.java.major;

  // 3 to 5. The optimized set, the mods taken out, the mods put in.
  std::optional<content::PackSet> chosen;
  // Stays empty when there is no definition. Then no set protects a dropped project, and step 7 is
  // skipped.
  if (services.optimized != nullptr) chosen = choose_optimized_set(*services.optimized, setup.minecraft);
  for (const std::string& name : setup.drop_modrinth) VARU_TRY_VOID(drop_project(services, task, *target, chosen, name));
  // The required mods go in ahead of the workspace's own, and on every run, whatever the workspace
  // lists.
  std::vector<std::string> installs(kRequiredClientMods.begin(), kRequiredClientMods.end());
  installs.insert(installs.end(), setup.add_modrinth.begin(), setup.add_modrinth.end());
  for (const std::string& name : installs) {
    report_step(task, "installingMod", "Installing {}", name);
    auto report = content::install_project(*target, services.content, name, std::nullopt, task);
    if (!report) return core::fail(std::move(report).error());
  }

  // 6. The mods folder: the Steward client jar, then the workspace's jars.
  const auto mods = game::instance_game_dir(paths, setup.instance_id) / "mods";
  VARU_TRY_VOID(place_steward_client_jar(setup.steward_jar, mods));
  VARU_TRY_VOID(sync_mods_folder(setup.copy_jars, setup.drop_jars, mods));

  // 7. The optimized set as the instance's pack.
  if (chosen) {
    // The wait for the lock ends when the task is cancelled, so another holder can't block the job
    // for good. The lock is passed to pack_apply and held until the end of this block.
    auto held = content::pack_lock(target->meta_dir, core::async::Until(task.cancellation()));
    if (!held) return core::fail(std::move(held).error());
    auto applied = content::pack_apply(*target, services.content, "varu-optimized", *chosen, task, *held);
    if (!applied) return core::fail(std::move(applied).error());
  }
  return {};
}

}  // namespace varu::dev
