#include "game/install/pipeline.h"

#include <variant>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/check.h"
#include "core/async/ahead.h"
#include "core/async/drop_later.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/size.h"
#include "game/forge/install_profile.h"
#include "game/forge/install_step.h"
#include "game/install/game_files.h"
#include "game/install/installer_stage.h"
#include "game/install/legacy_assets.h"
#include "game/install/library_resolve.h"
#include "game/security/security_swaps.h"
#include "game/install/version_merge.h"
#include "game/install/write_changed.h"
#include "game/install_checks.h"
#include "game/placed_files.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/security/security_eval.h"
#include "game/java/provision.h"
#include "game/java/runtime_store.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_profile.h"
#include "game/install/loader_versions.h"
#include "game/meta/download_plan.h"
#include "game/meta/manifest_fetch.h"
#include "game/prelaunch/java_check.h"
#include "game/prelaunch/natives.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "varu_game::install";

core::Phrase step(std::string code, std::string english) { return {std::move(code), {}, std::move(english)}; }

core::Status check_cancelled(const core::TaskHandle& task) {
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());
  return {};
}

// The loader version an instance without one gets: recommended, else stable,
// else the newest; recorded in its `instance.json` under the record lock.
core::Result<InstanceConfig> choose_loader_version(Game& game, const InstallServices& services, std::string_view id,
                                                   const InstanceConfig& config) {
  const auto list = VARU_TRY(loader_versions_for(services.loaders, config.game_version, config.loader.kind));
  auto pick = pick_loader_version(list);
  if (!pick) return core::fail(loader_unavailable_error(config.loader.kind, config.game_version));
  auto guard = game.config_lock().lock(core::async::Until::forever());
  auto fresh = VARU_TRY(read_config(game.paths(), id));
  fresh.loader.version = std::move(*pick);
  VARU_TRY_VOID(write_config_blocking(game.paths(), id, fresh));
  return fresh;
}

// The version manifest (fetched again without the cache's copy when that one
// doesn't list the version) and the version's entry in it.
struct ManifestWithEntry {
  VersionManifest manifest;
  ManifestEntry entry;
};

core::Result<ManifestWithEntry> manifest_with(const InstallServices& services, const std::string& version,
                                              bool repair, const core::TaskHandle& task) {
  const auto* cancel = &task.cancellation();
  auto manifest = VARU_TRY(fetch_version_manifest(repair ? core::Freshness::revalidate() : core::Freshness::max_age(120),
                                                  *services.http, services.endpoints, cancel));
  const ManifestEntry* entry = find_manifest_entry(manifest, version);
  if (!entry && !repair) {
    manifest = VARU_TRY(fetch_version_manifest(core::Freshness::revalidate(), *services.http, services.endpoints, cancel));
    entry = find_manifest_entry(manifest, version);
  }
  if (!entry)
    return core::fail(core::CoreError::area("version_not_found", fmt::format("Minecraft {} doesn't exist.", version),
                                            {{"minecraft", version}}));
  ManifestEntry found = *entry;
  return ManifestWithEntry{std::move(manifest), std::move(found)};
}

// The stored asset index read whole, when its SHA-1 is the expected one:
// the index it holds (or why it can't be read as one). Nothing when the
// file is missing, unreadable or different.
using StoredIndex = std::optional<core::Result<AssetIndex>>;
StoredIndex read_stored_index(const fs::path& file, const std::string& expected) {
  auto bytes = core::read_whole_file(file);
  if (!bytes || core::sha1_hex(*bytes) != expected) return std::nullopt;
  return read_asset_index(*bytes, file.string());
}

// Reads the stored asset index ahead on the blocking pool, while the steps
// before the asset step run; reading has no effect of its own. The job owns
// what it uses, so a run that fails earlier may leave it to finish alone.
core::async::JoinHandle<StoredIndex> read_stored_index_ahead(const core::Paths& paths, const AssetIndexRef& ref) {
  return core::async::spawn_blocking([file = paths.asset_index_path(ref.id), expected = base::lower_ascii(ref.sha1)] {
    return read_stored_index(file, expected);
  });
}

// The asset index: the stored file while its SHA-1 matches (as read ahead,
// or read now when it wasn't), else downloaded again. The index file is
// shared by every instance of the version: its check, download and read
// back happen under the key lock "assets:{}", so one install never removes
// or replaces the file another is reading.
core::Result<AssetIndex> asset_index_of(Game& game, const InstallServices& services, const core::Paths& paths,
                                        const AssetIndexRef& ref, const core::TaskHandle& task, bool repair,
                                        std::optional<core::async::JoinHandle<StoredIndex>> ahead) {
  StoredIndex stored;
  if (ahead) {
    auto joined = ahead->join(core::async::Until::forever());
    if (!joined) return core::fail(core::CoreError::io_other("blocking task", ahead->abandon_reason()));
    stored = std::move(*joined);
  }
  if (stored) return std::move(*stored);
  const fs::path file = paths.asset_index_path(ref.id);
  const auto guard = game.lock_key(fmt::format("assets:{}", ref.id));
  // Another install may have stored it while this one waited.
  stored = read_stored_index(file, base::lower_ascii(ref.sha1));
  if (stored) return std::move(*stored);
  std::error_code ec;
  fs::remove(file, ec);
  core::DownloadItem item;
  item.urls = {ref.url};
  item.dest = file;
  item.size = ref.size;
  item = VARU_TRY(core::download_expect_sha1(std::move(item), ref.sha1));
  VARU_TRY(core::download_batch(*services.downloader, {std::move(item)}, task, repair));
  auto bytes = core::read_whole_file(file);
  if (!bytes) return core::fail(core::CoreError::io_other(file, "the downloaded asset index can't be read"));
  return read_asset_index(*bytes, file.string());
}

struct JavaChoice {
  PreparedJava java;
  std::optional<java::JavaProvision> provision;  // a runtime still to finish
};

// The launcher's own runtime for the requirement, installed or still to fetch.
core::Result<JavaChoice> choose_managed_java(const JavaRequirement& req, bool repair, const java::JavaContext& ctx) {
  auto provision = VARU_TRY(java::ensure_java_runtime(ctx, JavaVersionRef{req.component, req.major}, repair));
  JavaChoice choice;
  choice.java.managed = true;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, java::JavaReady>) {
          choice.java.path = p.java;
        } else {
          choice.provision = p;
        }
        choice.java.arch = p.arch;
        choice.java.major = p.major;
      },
      provision);
  return choice;
}

// Work begun ahead is never outlived by what it reads: an untaken one is
// skipped or awaited on every way out.
using ProbeJob = core::async::Ahead<core::Result<java::JavaProbe>>;

ProbeJob probe_ahead(java::ProbeCache& probes, fs::path java) {
  return ProbeJob([&probes, java = std::move(java)] { return java::probe_java_cached(probes, java); });
}

std::pair<std::size_t, std::uint64_t> plan_totals(const DownloadPlan& plan) {
  std::uint64_t bytes = 0;
  for (const auto& item : plan.sized) {
    VARU_DCHECK(item.size.has_value());  // `push_download` sorts by it
    bytes += *item.size;
  }
  return {plan.sized.size() + plan.unsized.size(), bytes};
}

void append_runtime_files(DownloadPlan& plan, const java::JavaProvision& provision) {
  if (const auto* m = std::get_if<java::MojangInstall>(&provision))
    for (const auto& item : m->downloads) push_download(plan, item);
  if (const auto* a = std::get_if<java::AdoptiumInstall>(&provision)) push_download(plan, a->download);
}

std::optional<std::string> path_text(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// The part of the placed-files key that the plan's own items make: every
// library, client jar and logging file with its digest and size.
void add_plan_items(std::string& key, const DownloadPlan& plan) {
  for (const auto* list : {&plan.sized, &plan.unsized})
    for (const core::DownloadItem& item : *list)
      key += fmt::format("{} {} {}\n", item.dest, item.digest ? core::digest_hex(*item.digest) : "-",
                         item.size ? std::to_string(*item.size) : "-");
}

// What decides the files an install places besides the plan's items: the
// install key, the version and loader documents, the asset index and where
// its objects go, the Java and the security swaps.
std::string placed_key(const std::string& install_key, const ManifestEntry& entry, const VersionJson& version,
                       const std::optional<std::string>& loader_sha1, const std::optional<std::string>& installer_sha1,
                       const PreparedJava& java, const std::vector<std::string>& security,
                       const std::vector<AppliedLibrary>& swaps, const core::Paths& paths) {
  std::string key = fmt::format("{}\n{} {}\n{}\n{}\n", install_key, version.id, entry.sha1, loader_sha1.value_or("-"),
                                installer_sha1.value_or("-"));
  if (version.asset_index)
    key += fmt::format("assets {} {} {}\n", version.asset_index->id, base::lower_ascii(version.asset_index->sha1),
                       paths.asset_objects_dir().string());
  key += fmt::format("java {} {} {} {}\n", java.path.string(), java.major, java.arch, java.managed);
  for (const auto& s : security) key += "security " + s + "\n";
  for (const auto& a : swaps) key += fmt::format("swap {} {} {}\n", a.rule, a.from, a.to);
  return key;
}

// Under the plan the last install recorded, only the items whose file now
// differs from the record need the full check: the others are as that
// install left them, in place. Items that place further copies are kept, as
// the record holds only their own files. Gives the number left out.
std::size_t keep_differing(DownloadPlan& plan, std::vector<std::string> differing) {
  std::ranges::sort(differing);
  std::size_t left_out = 0;
  for (auto* list : {&plan.sized, &plan.unsized})
    left_out += std::erase_if(*list, [&](const core::DownloadItem& item) {
      return item.further_paths.empty() && !std::ranges::binary_search(differing, item.dest);
    });
  plan.index.clear();  // no longer where the items are
  return left_out;
}

std::vector<std::string> item_paths(const DownloadPlan& plan) {
  std::vector<std::string> out;
  out.reserve(plan.sized.size() + plan.unsized.size());
  for (const auto* list : {&plan.sized, &plan.unsized})
    for (const core::DownloadItem& item : *list) out.push_back(item.dest);
  return out;
}


// The stages of an install, in the order `install_game` runs them.

// The instance record; a repair starts without its install stamp.
core::Result<InstanceConfig> read_instance(const core::Paths& paths, std::string_view instance_id, bool repair) {
  auto config = VARU_TRY(read_config(paths, instance_id));
  if (repair) {
    std::error_code ec;
    fs::remove(install_stamp_path(paths, instance_id), ec);
  }
  return config;
}

// The loader version: chosen now, and recorded, when the record names none.
core::Result<InstanceConfig> settle_loader(Game& game, const InstallServices& services, std::string_view instance_id,
                                           InstanceConfig config) {
  if (config.loader.kind != Loader::Vanilla && !config.loader.version)
    return choose_loader_version(game, services, instance_id, config);
  return config;
}

// The version manifest, the game's version document, and the loader's (a
// Fabric or Quilt profile, or what the Forge/NeoForge installer stage gives),
// merged into the one version document the install follows.
struct GameDocuments {
  VersionManifest manifest;
  ManifestEntry entry;
  VersionJson version;
  std::optional<std::string> loader_sha1;
  std::optional<ReadInstaller> installer;
};

core::Result<GameDocuments> fetch_documents(Game& game, const InstallServices& services, const core::Paths& paths,
                                            const InstanceConfig& config, bool repair, const core::TaskHandle& task) {
  const Loader kind = config.loader.kind;
  const std::string_view display = loader_display_name(kind);
  const std::string loader_version = config.loader.version.value_or("");
  auto [manifest, game_entry] = VARU_TRY(manifest_with(services, config.game_version, repair, task));
  auto vanilla = VARU_TRY(fetch_version_json(*services.http, game_entry, &task.cancellation()));

  GameDocuments docs{std::move(manifest), std::move(game_entry), {}, std::nullopt, std::nullopt};
  if (kind == Loader::Vanilla) {
    docs.version = std::move(vanilla);
  } else if (kind == Loader::Fabric || kind == Loader::Quilt) {
    auto profile = VARU_TRY(fetch_loader_profile(services.loaders, config.game_version, loader_version, kind));
    docs.loader_sha1 = profile.digest;
    docs.version = merge_version_json(std::move(profile.profile), std::move(vanilla));
  } else {
    auto builds = VARU_TRY(forge::forge_versions(services.loaders, config.game_version, kind));
    auto build = std::ranges::find(builds, loader_version, &forge::ForgeVersionEntry::version);
    if (build == builds.end())
      return core::fail(core::CoreError::area(
          "loader_version_unknown",
          fmt::format("{} {} doesn't exist for Minecraft {}.", display, loader_version, config.game_version),
          {{"loader", std::string(display)}, {"version", loader_version}, {"minecraft", config.game_version}}));
    InstallerStageInput in{&paths, services.downloader, &services.local, &services.loaders, config.game_version, loader_version,
                           *build, repair};
    // The installer jar is shared by every instance of the loader version:
    // one install at a time checks, fetches, reads or removes it.
    const auto guard = game.lock_key(fmt::format("installer:{}-{}", display, loader_version));
    docs.installer = VARU_TRY(run_installer_stage(in, task));
    docs.version = merge_version_json(docs.installer->contents.version, std::move(vanilla));
  }
  return docs;
}

// Libraries swapped by the security rules that apply to this instance, and
// the stamps of those rules.
struct SecuritySwaps {
  std::vector<std::string> stamps;
  std::vector<AppliedLibrary> swaps;
};

SecuritySwaps swap_security_libraries(const Game& game, std::string_view instance_id, const InstanceConfig& config,
                                      const VersionManifest& manifest, std::vector<Library>& libraries) {
  const auto snapshot = current_rules(game);
  const auto order = version_order_index(manifest);
  const auto target = rule_target(config);
  SecuritySwaps out;
  out.stamps = security_rule_stamps(snapshot, target, order);
  auto rules = applicable_security_rules(snapshot, target, order);
  out.swaps = apply_security_libraries(libraries, rules);
  if (core::log::enabled(core::log::Level::Info, kLog))
    for (const auto& swap : out.swaps)
      core::log::write(core::log::Level::Info, kLog,
                       fmt::format("security rule {}: {} replaced by {}", swap.rule, swap.from, swap.to),
                       {{"instance", std::string(instance_id)}});
  return out;
}

// The plan of library, client jar and logging config files for a Java.
struct FilePlan {
  RuleContext context;
  LibraryPlan plan;
  DownloadPlan downloads;
  std::vector<LibraryItem> local_only;
  std::string items;  // the plan's items as the placed-files key holds them
};

core::Result<FilePlan> plan_files(const InstallServices& services, const core::Paths& paths, const InstanceConfig& config,
                                  const GameDocuments& docs, const PreparedJava& java, bool repair) {
  const std::string& libraries_base = services.endpoints.base(core::Endpoint::MojangLibraries);
  FilePlan out;
  out.context = java_rule_context(java);
  out.plan = plan_library_files(docs.version.libraries, out.context, libraries_base);
  VARU_TRY_VOID(resolve_library_items(out.plan.items, out.downloads, out.local_only, paths, services.local, repair,
                                      services.downloader->client()));
  if (docs.installer) {
    auto profile_items = forge::collect_library_files(docs.installer->contents.profile, docs.installer->carried,
                                                      out.context, libraries_base);
    VARU_TRY_VOID(resolve_library_items(profile_items, out.downloads, out.local_only, paths, services.local, repair,
                                        services.downloader->client()));
  } else {
    VARU_TRY_VOID(installer_files_present(paths, out.local_only, repair));
  }
  VARU_TRY_VOID(plan_client_jar(paths, out.downloads, docs.version, config.game_version, services.local));
  VARU_TRY_VOID(plan_logging_config(paths, out.downloads, docs.version, services.local));
  add_plan_items(out.items, out.downloads);
  return out;
}

// What the downloaded files still need: the managed Java runtime finished,
// the natives unpacked, the installer's processors run (then what they must
// have left checked), and the assets laid out under their names for versions
// that read them so.
struct FinishedFiles {
  std::optional<fs::path> natives;
  std::optional<fs::path> game_assets;
};

core::Result<FinishedFiles> finish_files(Game& game, std::string_view instance_id, const GameDocuments& docs,
                                         const FilePlan& files, const std::optional<AssetIndex>& assets,
                                         const java::JavaContext& jctx, JavaChoice& java_choice,
                                         const core::TaskHandle& task, bool repair) {
  const core::Paths& paths = game.paths();
  const VersionJson& version = docs.version;
  task.set_stage(step("unpacking", "Unpacking"));
  if (java_choice.provision) {
    auto ready = VARU_TRY(java::finish_java_runtime(jctx, *java_choice.provision));
    java_choice.java.path = ready.java;
  }
  FinishedFiles out;
  if (!files.plan.natives.empty()) out.natives = VARU_TRY(extract_natives_locked(game, version.id, files.plan.natives));

  if (const auto& installer = docs.installer) {
    forge::InstallerPlan forge_plan{installer->contents, installer->contents.version, installer->contents.version.id,
                                    installer->path,     installer->sha1,             installer->carried,
                                    installer->loader};
    const fs::path client_jar = paths.version_jar_path(version.jar.value_or(version.id));
    VARU_TRY_VOID(forge::install_forge(game, forge_plan, java_choice.java.path, task, repair, client_jar));
    VARU_TRY_VOID(installer_files_present(paths, files.local_only, repair));
  }

  if (assets && (assets->virtual_ || assets->map_to_resources)) {
    const std::string index_id = version.asset_index ? version.asset_index->id : "legacy";
    out.game_assets = game_assets_dir(paths, index_id, *assets, instance_game_dir(paths, instance_id));
    if (out.game_assets) VARU_TRY_VOID(lay_out_legacy_assets(paths, *assets, *out.game_assets));
  }
  return out;
}

// The instance's version document, then (once the record of placed files
// being made has ended) its install stamp (`install.json`), last of all.
// `restating`: the stamp says what the last one says but for its time, so
// it is not flushed to the device (a crash leaves one of the two, or none,
// which only sends the next install through its checks again), and it is
// swapped with the last one, whose bytes are removed on the blocking pool
// (`removal`), off the install's path, and at the latest when the last
// holder of `removal` lets it go.
core::Status write_install_records(const core::Paths& paths, std::string_view instance_id, const VersionJson& version,
                                   const InstallStamp& stamp, bool restating,
                                   std::optional<core::async::Ahead<core::Status>>& recording,
                                   std::shared_ptr<core::async::Ahead<core::Status>>& removal) {
  VARU_TRY_VOID(write_instance_version_json(paths, instance_id, version));
  if (recording) {
    auto recorded = recording->take();
    recording.reset();
    if (!recorded)
      core::log::warn(kLog, "the placed files aren't recorded: the record's job ended early");
    else if (!*recorded)
      core::log::warn(kLog, "the placed files aren't recorded: {}", recorded->error().to_string());
  }
  auto stamp_text = write_install_stamp(stamp);
  if (!stamp_text) return core::fail(core::CoreError::json("install stamp", stamp_text.error().to_string()));
  const fs::path target = install_stamp_path(paths, instance_id);
  if (!restating) return write_atomic_if_changed(target, std::move(*stamp_text));
  auto old_bytes = VARU_TRY(write_cache_if_changed(target, std::move(*stamp_text)));
  if (old_bytes) removal = remove_swapped_out(std::move(*old_bytes));
  return {};
}

}  // namespace

std::optional<std::string> java_runtime_name(const core::Paths& paths, const fs::path& java) {
  auto rest = java::path_below(paths.java_root(), java);
  if (!rest || rest->empty()) return std::nullopt;
  return java::runtime_name_of(*rest->begin());
}

namespace {

// One install, its stages in the order `run` takes them; what a stage makes,
// the later ones use. Work begun ahead (the probe, the managed Java's choice,
// the index read, the record of placed files) is a member declared after
// what it reads, so it is settled before that goes on every way out.
class Install {
 public:
  Install(Game& game, const InstallServices& services, const core::TaskHandle& task, std::string_view instance_id,
          bool repair)
      : game_(game),
        services_(services),
        task_(task),
        paths_(game.paths()),
        instance_id_(instance_id),
        repair_(repair),
        jctx_{paths_, services.http, services.java_urls, &game} {}

  core::Result<PreparedGame> run() {
    look_up_last_placed();
    VARU_TRY_VOID(read_record());
    VARU_TRY_VOID(settle_loader_version());
    VARU_TRY_VOID(fetch_game_documents());
    swap_libraries();
    VARU_TRY_VOID(plan_with_java());
    VARU_TRY_VOID(check_last_placed());
    VARU_TRY_VOID(load_asset_index());
    VARU_TRY_VOID(fetch_files());
    VARU_TRY_VOID(complete_files());
    VARU_TRY_VOID(write_records());
    return prepare_launch();
  }

 private:
  VersionJson& version() { return docs_.version; }

  // The files the last install recorded are looked up again from the very
  // start, beside reading the instance, the fetches and the plan below: the
  // look-up needs only the record, and the plan's key decides afterwards
  // whether it holds.
  void look_up_last_placed() {
    if (!repair_ && placed_record_exists(placed_record_)) placed_lookup_.emplace(placed_record_);
  }

  // The instance record; the instance's own Java is probed from the start,
  // beside the fetches and the downloads below: the probe runs the Java
  // (tens of milliseconds), and its answer is needed only once the files
  // are in.
  core::Status read_record() {
    config_ = VARU_TRY(read_instance(paths_, instance_id_, repair_));
    task_.set_stage(step("readingVersion", "Reading version data"));
    if (services_.probes)
      if (auto own = instance_java_path(paths_, config_))
        probe_job_.emplace(probe_ahead(*services_.probes, std::move(*own)));
    VARU_TRY_VOID(validate_version_id(config_.game_version));
    return {};
  }

  core::Status settle_loader_version() {
    config_ = VARU_TRY(settle_loader(game_, services_, instance_id_, std::move(config_)));
    auto key = install_key(config_);
    if (!key) return core::fail(core::CoreError::area("loader_not_chosen", "No loader version was chosen."));
    key_ = std::move(*key);
    return {};
  }

  core::Status fetch_game_documents() {
    docs_ = VARU_TRY(fetch_documents(game_, services_, paths_, config_, repair_, task_));
    // The stored asset index is read ahead, while the security swaps, the
    // Java choice and the plan below are made. Not when the last install
    // left its record of placed files: a warm re-install whose files are all
    // as recorded needs no index.
    if (version().asset_index && !placed_lookup_) index_ahead_ = read_stored_index_ahead(paths_, *version().asset_index);
    // Plain http on the known maven hosts is never used for code.
    forge::secure_library_urls(version().libraries, services_.endpoints);
    return check_cancelled(task_);
  }

  void swap_libraries() {
    security_ = swap_security_libraries(game_, instance_id_, config_, docs_.manifest, version().libraries);
  }

  // Java. The plan is made on the machine's architecture while the Java is
  // found. A configured Java (probed from the start, or now when a settings
  // override names it) is checked after the downloads. A managed runtime
  // (its index and manifest fetched, or its marker read) is chosen on the
  // blocking pool while the plan is made and the asset index read, and
  // joined before the downloads, which take its files. A Java of another
  // architecture has the plan made again.
  core::Status plan_with_java() {
    req_ = required_java_component(version());
    configured_ = configured_java_path(paths_, config_, game_.settings(), req_.major);
    assumed_.arch = java::arch_of_platform(java::kRuntimePlatform);
    if (configured_) {
      if (!services_.probes)
        return core::fail(core::CoreError::invalid_input("No Java probe cache for a configured Java."));
      if (!probe_job_) probe_job_.emplace(probe_ahead(*services_.probes, *configured_));
    } else {
      java_ahead_.emplace([this] { return choose_managed_java(req_, repair_, jctx_); });
    }

    files_ = VARU_TRY(plan_files(services_, paths_, config_, docs_, assumed_, repair_));

    // The managed runtime chosen; the plan is made again for another
    // architecture.
    java_choice_ = JavaChoice{assumed_, std::nullopt};
    if (java_ahead_) {
      auto joined = java_ahead_->take();
      java_ahead_.reset();
      if (!joined) return core::fail(core::CoreError::area("internal", "Choosing the Java failed unexpectedly."));
      java_choice_ = VARU_TRY(std::move(*joined));
      if (java_choice_.java.arch != assumed_.arch)
        files_ = VARU_TRY(plan_files(services_, paths_, config_, docs_, java_choice_.java, repair_));
    }
    if (docs_.installer) installer_sha1_ = docs_.installer->sha1;
    return {};
  }

  // The configured Java's probe: for another architecture than the
  // machine's, the plan is made again.
  core::Status join_probe_now() {
    VARU_DCHECK(configured_ && probe_job_);
    auto probed = probe_job_->take();
    probe_job_.reset();
    if (!probed) return core::fail(core::CoreError::area("internal", "Probing the Java failed unexpectedly."));
    java_choice_.java = VARU_TRY(check_probed_java(*configured_, std::move(*probed), req_, version()));
    if (java_choice_.java.arch != assumed_.arch)
      files_ = VARU_TRY(plan_files(services_, paths_, config_, docs_, java_choice_.java, repair_));
    return {};
  }

  std::string key_now() {
    return placed_key(key_, docs_.entry, version(), docs_.loader_sha1, installer_sha1_, java_choice_.java,
                      security_.stamps, security_.swaps, paths_) +
           files_.items;
  }

  // A re-install of the plan the last install recorded checks only the
  // files that differ from the record, and has nothing to fetch when none
  // does: the full check would find the others in place. The configured
  // Java is probed first then, as the key holds its architecture.
  core::Status check_last_placed() {
    if (placed_lookup_ && !java_choice_.provision) {
      if (configured_ && probe_job_) VARU_TRY_VOID(join_probe_now());
      auto looked = placed_lookup_->finish();
      if (looked && looked->key == key_now()) last_placed_ = std::move(*looked);
    }
    if (last_placed_ && last_placed_->differing.empty()) unchanged_ = last_placed_->totals;
    return {};
  }

  // The asset index (joined from the read ahead, read now, or downloaded):
  // not on the unchanged path unless the assets are laid out again below.
  core::Status load_asset_index() {
    if (version().asset_index && (!unchanged_ || unchanged_->needs_asset_index))
      assets_ = VARU_TRY(
          asset_index_of(game_, services_, paths_, *version().asset_index, task_, repair_, std::move(index_ahead_)));
    return {};
  }

  // The files: none to fetch on the unchanged path; else the downloads, the
  // configured Java's probe and its own plan's files, and the record of
  // what this install placed, begun.
  core::Status fetch_files() {
    if (unchanged_) {
      stamp_.files = unchanged_->files;
      stamp_.bytes = unchanged_->bytes;
      game_stats_.in_place = unchanged_->files;
    } else {
      VARU_TRY_VOID(download_files());
    }
    core::log::info(kLog, "install: {} downloaded ({}), {} local, {} in place", game_stats_.downloaded,
                    core::format_byte_size(game_stats_.bytes), game_stats_.local, game_stats_.in_place);
    return {};
  }

  core::Status download_files() {
    DownloadPlan& downloads = files_.downloads;
    const auto [plan_files_count, plan_bytes] = plan_totals(downloads);
    download_assets(paths_, downloads, assets_ ? &*assets_ : nullptr,
                    services_.endpoints.base(core::Endpoint::MojangResources), services_.local);
    if (java_choice_.provision) append_runtime_files(downloads, *java_choice_.provision);
    // What this install places, recorded once every batch has ended.
    std::vector<std::string> placed = item_paths(downloads);
    if (version().asset_index) placed.push_back(paths_.asset_index_path(version().asset_index->id).string());
    std::string placed_text = java_choice_.provision ? std::string() : key_now();

    // Downloads: files of unknown size first, then the sized batch in bytes.
    VARU_TRY_VOID(check_cancelled(task_));
    stamp_.files = downloads.sized.size() + downloads.unsized.size();
    for (const auto& item : downloads.sized) stamp_.bytes += *item.size;
    if (last_placed_) game_stats_.in_place = keep_differing(downloads, std::move(last_placed_->differing));
    if (!downloads.unsized.empty()) {
      task_.set_stage(step("downloadingLoader", "Downloading loader files"));
      VARU_TRY(core::download_batch(*services_.downloader, std::move(downloads.unsized), task_, repair_));
    }
    task_.set_stage(step("downloadingGame", "Downloading game files"));
    task_.begin_progress(core::ProgressUnit::Bytes);
    const std::size_t left_out = game_stats_.in_place;
    game_stats_ = VARU_TRY(core::download_batch(*services_.downloader, std::move(downloads.sized), task_, repair_));
    game_stats_.in_place += left_out;

    // The configured Java's probe; for another architecture than the
    // machine's, the files of its own plan are fetched now.
    if (configured_ && probe_job_) {
      VARU_TRY_VOID(join_probe_now());
      if (java_choice_.java.arch != assumed_.arch) {
        DownloadPlan& more_downloads = files_.downloads;
        const auto [more_files, more_bytes] = plan_totals(more_downloads);
        // The stamp counted the first plan's items, and more besides.
        VARU_DCHECK(stamp_.files >= plan_files_count && stamp_.bytes >= plan_bytes);
        stamp_.files = stamp_.files - plan_files_count + more_files;
        stamp_.bytes = stamp_.bytes - plan_bytes + more_bytes;
        std::vector<std::string> more_paths = item_paths(more_downloads);
        placed.insert(placed.end(), more_paths.begin(), more_paths.end());
        for (auto* list : {&more_downloads.unsized, &more_downloads.sized}) {
          if (list->empty()) continue;
          auto more = VARU_TRY(core::download_batch(*services_.downloader, std::move(*list), task_, repair_));
          game_stats_.downloaded += more.downloaded;
          game_stats_.in_place += more.in_place;
          game_stats_.local += more.local;
          game_stats_.bytes += more.bytes;
        }
      }
      if (!java_choice_.provision) placed_text = key_now();
    }
    // Made beside the steps up to the version document's durable write
    // (looking thousands of files up again takes about as long as that
    // write's flush), and done before the stamp; a record that can't be made
    // only costs the next re-install its fast path.
    std::error_code ec;
    fs::remove(placed_record_, ec);
    if (!placed_text.empty()) {
      const bool needs_index = version().asset_index && assets_ && (assets_->virtual_ || assets_->map_to_resources);
      recording_.emplace([record = placed_record_, text = std::move(placed_text), placed = std::move(placed),
                          totals = PlacedTotals{stamp_.files, stamp_.bytes, needs_index}]() mutable {
        return record_placed_files(record, text, std::move(placed), totals);
      });
    }
    return {};
  }

  core::Status complete_files() {
    finished_ =
        VARU_TRY(finish_files(game_, instance_id_, docs_, files_, assets_, jctx_, java_choice_, task_, repair_));
    return {};
  }

  // The install stamp filled in, then the version document and the stamp
  // written.
  core::Status write_records() {
    stamp_.key = key_;
    stamp_.version_id = version().id;
    stamp_.vanilla_sha1 = docs_.entry.sha1;
    stamp_.loader_sha1 = docs_.loader_sha1;
    const PreparedJava& java = java_choice_.java;
    stamp_.java = StampJava{req_.component, java.major,
                            java.managed ? java_runtime_name(paths_, java.path) : std::nullopt, java.arch};
    stamp_.natives_dir = path_text(finished_.natives);
    stamp_.game_assets = path_text(finished_.game_assets);
    if (version().asset_index) stamp_.asset_index = version().asset_index->id;
    stamp_.installed_at = core::now_rfc3339();
    stamp_.security = std::move(security_.stamps);
    stamp_.security_libraries = std::move(security_.swaps);
    // A re-install that found every file as recorded placed nothing; when the
    // last stamp says the same but for its time, this one only restates it.
    bool restating = false;
    if (unchanged_)
      if (auto last = read_install_stamp(paths_, instance_id_)) {
        last->installed_at = stamp_.installed_at;
        restating = *last == stamp_;
      }
    // The last stamp's bytes, once swapped out, are removed beside what
    // follows (`PreparedGame::stamp_removal`).
    return write_install_records(paths_, instance_id_, version(), stamp_, restating, recording_, removal_);
  }

  // What the launch needs: class path, logging config, security matches, Java.
  core::Result<PreparedGame> prepare_launch() {
    PreparedGame prepared;
    prepared.class_path = VARU_TRY(class_path_files(paths_, files_.plan.classpath, version()));
    prepared.log_config = log_config_path(paths_, version());
    prepared.security_rules =
        MatchedSecurity{check_instance(game_, instance_id_, config_), instance_security_jvm_args(game_, config_)};
    prepared.version = std::move(version());
    prepared.stamp = std::move(stamp_);
    prepared.plan = std::move(files_.plan);
    prepared.java = java_choice_.java;
    prepared.rule_context = files_.context;
    // No deferred asset check: this install has just placed every object.
    if (assets_) core::async::drop_later(std::move(*assets_));  // thousands of entries
    prepared.stamp_removal = std::move(removal_);
    return prepared;
  }

  Game& game_;
  const InstallServices& services_;
  const core::TaskHandle& task_;
  const core::Paths& paths_;
  const std::string_view instance_id_;
  const bool repair_;
  const java::JavaContext jctx_;
  const fs::path placed_record_ = placed_files_path(paths_, instance_id_);

  InstanceConfig config_;
  std::string key_;
  GameDocuments docs_;
  SecuritySwaps security_;
  JavaRequirement req_;
  std::optional<fs::path> configured_;
  PreparedJava assumed_;
  FilePlan files_;
  JavaChoice java_choice_;
  std::optional<std::string> installer_sha1_;
  std::optional<PlacedCheck> last_placed_;
  std::optional<PlacedTotals> unchanged_;
  std::optional<AssetIndex> assets_;
  InstallStamp stamp_;
  core::DownloadStats game_stats_;
  FinishedFiles finished_;
  std::shared_ptr<core::async::Ahead<core::Status>> removal_;

  // Work begun ahead, settled before the members above go.
  std::optional<PlacedFilesLookup> placed_lookup_;
  std::optional<ProbeJob> probe_job_;
  std::optional<core::async::JoinHandle<StoredIndex>> index_ahead_;
  std::optional<core::async::Ahead<core::Result<JavaChoice>>> java_ahead_;
  // The record of what this install placed, being made.
  std::optional<core::async::Ahead<core::Status>> recording_;
};

}  // namespace

core::Result<PreparedGame> install_game(const std::shared_ptr<Game>& game, const InstallServices& services,
                                        const core::TaskHandle& task, std::string_view instance_id, bool repair) {
  return Install(*game, services, task, instance_id, repair).run();
}

}  // namespace varu::game
