/*
 * Decides from what is on disk whether an instance can start as last installed, and gathers what
 * that launch needs. The stamp and version.json are read first, then one Java is picked, and the
 * rule context, library plan and class path are derived from it in that order. The same class path
 * is checked on disk and then handed on, so what was checked is what gets launched. An install
 * that doesn't fit ends in an empty optional, while a failing configured Java or an unsafe path
 * ends in an error.
 */
#include "game/prelaunch/prepared_game.h"

#include "core/endpoints.h"
#include "core/util/fs.h"
#include "game/java/runtime_store.h"
#include "game/meta/version_json_read.h"
#include "game/prelaunch/install_files.h"
#include "game/state/game.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// What the first blocking step reads from the instance and the store.
struct InstalledState {
  VersionJson version;
  InstallStamp stamp;
  JavaRequirement requirement;
  std::optional<fs::path> configured_java;
  std::optional<fs::path> runtime_dir;
};

// Compares the stamp's key before touching version.json, so an instance whose record changed since
// its install answers nothing without a parse.
std::optional<InstalledState> read_installed_state(const core::Paths& paths, const std::string& id,
                                                   const std::string& key, const InstanceConfig& config,
                                                   const core::Settings& settings) {
  auto stamp = read_install_stamp(paths, id);
  if (!stamp || stamp->key != key) return std::nullopt;
  auto text = core::read_whole_file(instance_version_json_path(paths, id));
  if (!text) return std::nullopt;
  auto version = parse_version_json(*text, "version.json");
  if (!version) return std::nullopt;
  // The aggregate is filled in steps because the later fields depend on earlier ones: the
  // requirement comes from the version, the configured Java from the required major, the runtime
  // folder from the stamp.
  InstalledState state{std::move(*version), std::move(*stamp), {}, {}, {}};
  state.requirement = required_java_component(state.version);
  state.configured_java = configured_java_path(paths, config, settings, state.requirement.major);
  if (state.stamp.java.runtime) state.runtime_dir = java::current_runtime_dir(paths, *state.stamp.java.runtime);
  return state;
}

bool loader_installer_made(Loader kind) { return kind == Loader::NeoForge || kind == Loader::Forge; }

}  // namespace

core::Result<std::vector<fs::path>> class_path_files(const core::Paths& paths, std::span<const std::string> entries,
                                                     const VersionJson& version) {
  std::vector<fs::path> out;
  out.reserve(entries.size() + 1);
  for (const auto& entry : entries) out.push_back(VARU_TRY(paths.library_path(entry)));
  out.push_back(paths.version_jar_path(version.jar.value_or(version.id)));
  return out;
}

std::optional<fs::path> log_config_path(const core::Paths& paths, const VersionJson& version) {
  if (!version.logging || !version.logging->client) return std::nullopt;
  return paths.log_configs_dir() / core::safe_path_segment(version.logging->client->file.id);
}

core::Result<std::optional<PreparedGame>> prepare_installed_game(Game& game, java::ProbeCache& probes,
                                                                 std::string_view instance_id,
                                                                 const InstanceConfig& config) {
  using Out = std::optional<PreparedGame>;
  const auto key = install_key(config);
  if (!key) return Out{};
  const core::Paths paths = game.paths();

  auto read = read_installed_state(paths, std::string(instance_id), *key, config, game.settings());
  if (!read) return Out{};
  InstalledState state = std::move(*read);

  PreparedJava java;
  // A configured Java wins over the recorded runtime, and its failure is returned as an error
  // instead of falling back to that runtime.
  if (state.configured_java) {
    java = VARU_TRY(check_java_for_version(probes, *state.configured_java, state.requirement, state.version));
  } else if (state.runtime_dir) {
    // Architecture and major come from the stamp, so the binary isn't run here; `true` marks it as
    // managed, which puts it on the checklist below.
    java = PreparedJava{java::java_binary_in(*state.runtime_dir), state.stamp.java.arch, state.stamp.java.major, true};
  } else {
    return Out{};
  }
  // Matters for a configured Java only, since the branch above copies the stamp's architecture. An
  // aarch64 Java on an x86_64 install answers nothing.
  if (java.arch != state.stamp.java.arch) return Out{};

  RuleContext context = java_rule_context(java);
  LibraryPlan plan = plan_library_files(state.version.libraries, context,
                                        core::Endpoints::process().base(core::Endpoint::MojangLibraries));
  auto class_path = VARU_TRY(class_path_files(paths, plan.classpath, state.version));
  auto log_config = log_config_path(paths, state.version);

  InstallChecklist list;
  list.files = class_path;
  // `sizes` pairs with `files` by index, so it is built in class path order. An entry without a
  // plan item still pushes an empty size to keep the two aligned.
  for (const auto& entry : plan.classpath) {
    std::optional<std::uint64_t> size;
    for (const auto& item : plan.items)
      if (item.path == entry) {
        size = item.size;
        break;
      }
    list.sizes.push_back(size);
  }
  const auto& client = state.version.downloads ? state.version.downloads->client : std::nullopt;
  // The game jar is the last class path entry, so its size goes last too.
  list.sizes.push_back(client ? client->size : std::nullopt);
  if (java.managed) list.extra_file = java.path;
  if (state.stamp.natives_dir) list.natives_dir = fs::path(*state.stamp.natives_dir);
  if (loader_installer_made(config.loader.kind)) list.processed.emplace(paths, state.version.id);
  list.last_file = log_config;
  if (!check_install_files(list)) return Out{};

  MatchedSecurity security{check_instance(game, instance_id, config), instance_security_jvm_args(game, config)};
  std::optional<std::string> asset_check;
  // Copied out now because the next statement moves the version away.
  if (state.version.asset_index) asset_check = state.version.asset_index->id;
  return Out{PreparedGame{std::move(state.version), std::move(state.stamp), std::move(plan), std::move(class_path),
                          std::move(java), std::move(context), std::move(security), std::move(log_config),
                          std::move(asset_check)}};
}

}  // namespace varu::game
