/*
 * Hands out a test client instance, either as an earlier call left it or after a set-up. The jars
 * are hashed first and compared with the stored record, so an unreadable input ends the call
 * before an instance exists. When the record or its instance no longer fits, the set-up runs as a
 * task of the instance and this call waits for its outcome. What is then on disk becomes the new
 * record, and `templates.json` is written last, so a failed or cancelled set-up leaves that file
 * as it was.
 */
#include "dev/templates/template_prepare.h"

#include <fmt/format.h>

#include <system_error>

#include "core/util/hash.h"
#include "core/util/time.h"
#include "dev/templates/client_jars.h"
#include "dev/templates/template_identity.h"
#include "dev/templates/template_services.h"
#include "dev/templates/template_setup.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/launch/install_current.h"
#include "game/state/game.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Uses the overload with an error code, so a path that can't be examined counts as absent instead
// of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

fs::path mods_folder_of(const core::Paths& paths, std::string_view id) {
  return game::instance_game_dir(paths, id) / "mods";
}

// The loader version is left open here. The record takes it later from the configuration as loaded
// after the set-up. With a workspace named Demo the name reads "Test clients 1.21.4 (Demo)".
game::InstanceConfig new_template_config(const std::string& minecraft, const std::optional<WorkspaceClientMods>& mods) {
  const std::string name = mods ? fmt::format("Test clients {} ({})", minecraft, mods->workspace_name)
                                : fmt::format("Test clients {}", minecraft);
  game::InstanceConfig config =
      game::new_instance_config(name, minecraft, game::InstanceLoader{game::Loader::Fabric, std::nullopt});
  config.group = "Dev";
  config.created_at = core::now_rfc3339();
  return config;
}

// The template as it stands, when it is current and its game installed.
core::Result<std::optional<PreparedTemplate>> try_reuse(const TemplateServices& services,
                                                        const TemplateRecord& record) {
  // There are three outcomes: an error ends the preparation, an empty optional sends the caller on
  // to the set-up, and a value is the template to reuse.
  const core::Paths& paths = services.game->paths();
  const fs::path mods = mods_folder_of(paths, record.instance_id);
  bool complete = true;
  for (const ModFile& m : record.mods) {
    // One recorded file that is gone, or a recorded name that isn't a plain file name, is enough
    // to ask for a new set-up. Only presence is tested; the hashes aren't compared.
    if (!is_plain_file_name(m.file) || !is_regular(mods / m.file)) {
      complete = false;
      break;
    }
  }
  auto config = game::load(*services.game, record.instance_id);
  // Comes before the test of `complete`, so a configuration that can't be loaded is an error even
  // when a mod is missing too.
  if (!config) return core::fail(std::move(config).error());
  if (!complete) return std::optional<PreparedTemplate>();
  auto ready = game::launch::ensure_install_current(services.prelaunch, services.install, record.instance_id, *config);
  if (!ready) return core::fail(std::move(ready).error());
  // Empty without an error means the installed game can't be used as it stands, which the set-up
  // is there to mend.
  if (!*ready) return std::optional<PreparedTemplate>();
  return std::optional<PreparedTemplate>(PreparedTemplate{.record = record,
                                                          .launch = std::move((*ready)->game),
                                                          .instance_folder = paths.instance_dir(record.instance_id),
                                                          .mods_folder = mods,
                                                          .fresh = false});
}

}  // namespace

core::Result<PreparedTemplate> prepare_client_template(const TemplateServices& services, const fs::path& dev_dir,
                                                       const std::string& minecraft, const fs::path& steward_jar,
                                                       const std::optional<WorkspaceClientMods>& workspace_mods) {
  const std::shared_ptr<game::Game>& game = services.game;
  const core::Paths& paths = game->paths();

  // 1-2. The inputs as they are now.
  auto jars = jar_fingerprints(workspace_mods ? workspace_mods->jar_paths : std::vector<fs::path>{});
  if (!jars) return core::fail(std::move(jars).error());
  auto steward = core::hash_file(steward_jar, core::HashKind::Sha1);
  if (!steward) return core::fail(std::move(steward).error());
  const std::string steward_sha1 = core::digest_hex(steward->digest);
  const std::optional<std::string> workspace =
      workspace_mods ? std::optional<std::string>(workspace_mods->workspace_id) : std::nullopt;
  // "1.21.4" without a workspace and "1.21.4+demo" with one, so each workspace has its own record
  // and instance.
  const std::string key = template_key(minecraft, workspace);
  const std::vector<std::string> modrinth = workspace_mods ? workspace_mods->modrinth : std::vector<std::string>{};

  // 3-4. The stored record, while its instance is there.
  const fs::path file = dev_dir / "clients" / "templates.json";
  // Kept whole, since the entries of other keys are written back with this one at the end. A
  // missing or unreadable file gives an empty map.
  TemplateMap templates = load_templates(file);
  std::optional<TemplateRecord> kept;
  // A record whose instance JSON is gone counts as no record, which leads to a new instance below.
  if (auto it = templates.find(key);
      it != templates.end() && is_regular(game::instance_json_path(paths, it->second.instance_id))) {
    kept = it->second;
  }

  // 5-7. Reuse when nothing changed.
  const content::PackDefinition definition = services.optimized ? services.optimized() : content::PackDefinition{};
  // The same copy of the definition gives the revision tested here, the mods of the job and the
  // revision recorded, so the three agree.
  if (kept && record_is_current(*kept, steward_sha1, definition.revision, modrinth, *jars)) {
    auto reused = try_reuse(services, *kept);
    if (!reused) return core::fail(std::move(reused).error());
    // An empty answer falls through with `kept` still set, so the set-up works on the same
    // instance.
    if (*reused) return std::move(**reused);
  }

  // 8. The instance: the record's, or a new one.
  std::string instance_id;
  if (kept) {
    instance_id = kept->instance_id;
  } else {
    // No record names this instance until the end. If the set-up fails before that, the next call
    // creates another one.
    auto made = game::create(*game, template_instance_base(key), new_template_config(minecraft, workspace_mods));
    if (!made) return core::fail(std::move(made).error());
    instance_id = std::move(*made);
    game::notify_changed(game);
  }

  // 9-11. The set-up, started or joined, and its outcome.
  TemplateSetup setup = make_template_setup(instance_id, minecraft, steward_jar,
                                            workspace_mods ? &*workspace_mods : nullptr, *jars,
                                            kept ? &*kept : nullptr);
  // The job holds its inputs through captured copies and shared pointers, not through references
  // to this call's locals.
  auto job = std::make_shared<TemplateSetup>(std::move(setup));
  auto pack = std::make_shared<content::PackDefinition>(definition);
  TemplateServices shared = services;
  game::start_instance_task(
      game, instance_id,
      game::InstanceTaskSpec{
          .kind = "dev_client_template",
          .title = core::Phrase{.code = "prepareTestClients",
                                .params = {core::Param{"minecraft", minecraft}},
                                .english = fmt::format("Preparing test clients for Minecraft {}", minecraft)}},
      [shared, job, pack](const game::InstanceTaskRun& run) -> core::Status {
        // The raw pointers borrow from `shared` and `pack`, which the captures keep alive during
        // the run.
        const TemplateSetupServices setup_services{
            .game = shared.game, .install = shared.install.get(), .content = shared.content, .optimized = pack.get()};
        return setup_template_instance(setup_services, run.handle, *job);
      });
  // Blocks until the set-up ends. Its error or cancellation is returned from here, before anything
  // is recorded.
  VARU_TRY_VOID(game->subscribe_running(instance_id));

  // 12-13. The instance installed as the set-up left it.
  auto config = game::load(*game, instance_id);
  if (!config) return core::fail(std::move(config).error());
  game::java::ProbeCache* probes = services.prelaunch.probes != nullptr ? services.prelaunch.probes
                                                                        : services.install->probes;
  if (probes == nullptr) return core::fail(core::CoreError::invalid_input("The Java probes weren't given."));
  auto launch = game::prepare_installed_game(*game, *probes, instance_id, *config);
  if (!launch) return core::fail(std::move(launch).error());
  // Reuse answers the same finding with a set-up. Here the set-up has just run, so it is an error.
  if (!*launch) {
    return core::fail(core::CoreError::area("dev_client_template_incomplete",
                                            "The test clients' instance didn't install completely.", {}, instance_id));
  }

  // 14-15. What the template holds now.
  const fs::path mods = mods_folder_of(paths, instance_id);
  // Read from the folder, not from the set-up's lists, so required mods, set mods and the Steward
  // jar are all recorded. Each of them must still be there for a later reuse.
  auto inventory = list_template_mods(mods);
  if (!inventory) return core::fail(std::move(inventory).error());
  const game::VersionJson& version = (*launch)->version;
  // The jar hashes are those taken at the start. A jar rebuilt during the set-up therefore differs
  // from the record on the next call and causes another set-up.
  TemplateRecord record{.minecraft = minecraft,
                        .instance_id = instance_id,
                        .loader_version = config->loader.version,
                        .steward_sha1 = steward_sha1,
                        .mods = std::move(*inventory),
                        .data_version = read_data_version(paths.version_jar_path(version.jar.value_or(version.id))),
                        .optimized = definition.revision,
                        .workspace = workspace,
                        .modrinth = modrinth,
                        .jars = std::move(*jars),
                        .updated_at = core::now_rfc3339()};
  // Computed last because it needs the loader version and the mod list already in the record.
  record.mods_hash = template_mods_hash(minecraft, record.loader_version, record.mods);

  // 16-17. Recorded, then handed back.
  templates.insert_or_assign(key, record);
  VARU_TRY_VOID(write_templates(file, templates));
  return PreparedTemplate{.record = std::move(record),
                          .launch = std::move(**launch),
                          .instance_folder = paths.instance_dir(instance_id),
                          .mods_folder = mods,
                          .fresh = true};
}

}  // namespace varu::dev
