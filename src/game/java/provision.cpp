/*
 * Provides a Java runtime in two steps. ensure_java_runtime returns either a Java that is ready or
 * a plan, from Mojang's index when it has a fitting entry and from Adoptium otherwise. Once the
 * plan's downloads are in place, finish_java_runtime unpacks them, test-runs the result and makes
 * it the current runtime. Both steps lock the same "java:" key for a runtime, but the lock isn't
 * held between them.
 */
#include "game/java/provision.h"

#include <fmt/format.h>

#include "core/util/time.h"
#include "game/java/adoptium_install.h"
#include "game/java/run_check.h"
#include "game/java/runtime_store.h"

namespace varu::game::java {

namespace fs = std::filesystem;

namespace {

// A network failure while fetching what the runtime is made of (its index,
// manifest or the Adoptium query) names the runtime as the player knows it,
// by its Java version.
core::CoreError named_for_runtime(core::CoreError e, std::uint32_t major) {
  // Only a network error that names no file yet is changed, in place: major 8 gives "Java 8".
  // Every other error passes through as it came.
  if (auto* network = e.get<core::NetworkError>(); network && !network->file) network->file = fmt::format("Java {}", major);
  return e;
}

core::Result<JavaProvision> mojang_road(const JavaContext& ctx, const RuntimePick& pick, std::uint32_t wanted_major,
                                        bool repair) {
  // Held until this function returns, so the search for an installed runtime and the plan based on
  // it aren't interleaved with another step on the same component.
  auto guard = ctx.game->lock_key(fmt::format("java:{}", pick.component));
  const std::string arch = arch_of_platform(pick.platform);
  // The component's own major takes precedence; the wanted one stands in only when the component
  // has none known.
  const std::uint32_t major = component_java_major(pick.component).value_or(wanted_major);
  const std::string tag = runtime_tag(pick.manifest.sha1);
  const fs::path folder = runtime_dir_for(ctx.paths, pick.component, tag);

  const auto found =
      find_installed_mojang_runtime(ctx.paths, pick.component, pick.manifest.sha1, pick.platform, folder);
  if (found && !repair) {
    fs::path java = java_binary_in(found->first);
    // With the flag unset, the runtime is first test-run and then made current, in that order, so
    // one that doesn't start never gets the pointer here. With the flag set, it is returned
    // without a run.
    if (!found->second) {
      VARU_TRY_VOID(check_java_runs(java));
      VARU_TRY_VOID(write_current_pointer(found->first));
    }
    return JavaReady{java, arch, major};
  }

  auto manifest_read = load_runtime_manifest(*ctx.http, pick.manifest);
  if (!manifest_read) return core::fail(named_for_runtime(std::move(manifest_read).error(), major));
  RuntimeManifest manifest = std::move(*manifest_read);
  // A repair with nothing installed becomes an ordinary install. With a runtime found, staging and
  // target are the same folder, and the files are planned against what is already there.
  const bool in_place = repair && found.has_value();
  RuntimeUnpackJob job;
  job.folder = in_place ? found->first : folder;
  job.staging = in_place ? found->first : staging_dir_for(ctx.paths, pick.component, tag);
  job.in_place = in_place;
  // Unlike `major` above, the marker stores 0 when the component has no known major, not the
  // wanted version.
  job.marker = RuntimeMarker{.component = pick.component,
                             .platform = pick.platform,
                             .version_name = pick.version_name,
                             .manifest_sha1 = pick.manifest.sha1,
                             .installed_at = core::now_rfc3339(),
                             .major = component_java_major(pick.component).value_or(0),
                             .arch = arch};
  auto plan = VARU_TRY(plan_runtime_files(manifest, std::move(job), in_place));
  return MojangInstall{std::move(plan.downloads), std::move(plan.job), arch, major};
}

core::Result<JavaProvision> adoptium_road(const JavaContext& ctx, std::uint32_t major) {
  auto os = adoptium_os(ctx.rule_os);
  if (!os) return core::fail(java_unavailable(major));
  auto queried = query_adoptium(*ctx.http, ctx.urls, major, *os);
  if (!queried) return core::fail(named_for_runtime(std::move(queried).error(), major));
  const std::vector<Asset> assets = std::move(*queried);
  if (assets.empty()) return core::fail(java_unavailable(major));
  const Asset& asset = assets.front();
  const std::string name = adoptium_runtime_name(major, kAdoptiumArch);
  // Taken after the query, so a slow network doesn't hold up others waiting for this runtime; the
  // search for an installed copy comes under the lock.
  auto guard = ctx.game->lock_key(fmt::format("java:{}", name));
  if (const auto found = find_installed_adoptium_runtime(ctx.paths, name, asset.release_name))
    return JavaReady{java_binary_in(*found), std::string(kHostArch), major};
  AdoptiumPlan plan = plan_adoptium_asset(ctx.paths, asset, major);
  // Built before `plan` is moved into the result. Its destination is the plan's archive, the same
  // plan the finishing step installs from.
  core::DownloadItem download{.size = plan.size, .urls = {plan.url}, .dest = plan.archive};
  return AdoptiumInstall{std::move(download), std::move(plan), std::string(kHostArch), major};
}

}  // namespace

core::Result<JavaProvision> ensure_java_runtime(const JavaContext& ctx, const JavaVersionRef& requirement, bool repair) {
  const std::string component = requirement.component.value_or("jre-legacy");
  const std::uint32_t major = requirement.major_version;
  auto index = fetch_runtime_index(*ctx.http, ctx.urls);
  // Without the index, the component's current runtime is returned as it is, with no check or
  // repair; the network error surfaces only when there is none.
  if (!index) {
    if (const auto current = current_runtime_dir(ctx.paths, component))
      return JavaReady{java_binary_in(*current), arch_of_platform(kRuntimePlatform), major};
    return core::fail(named_for_runtime(std::move(index).error(), major));
  }
  if (auto pick = pick_runtime_entry(*index, kRuntimePlatform, component, major)) {
    return mojang_road(ctx, *pick, major, repair);
  }
  return adoptium_road(ctx, major);
}

namespace {

// The runtime name a plan installs.
std::string provision_runtime_name(const JavaProvision& p) {
  // Must give the name the plan was locked under: the component for Mojang, the runtime name for
  // Adoptium. A ready Java gives an empty name, but the caller returns before asking for it.
  if (const auto* m = std::get_if<MojangInstall>(&p)) return m->job.marker.component;
  if (const auto* a = std::get_if<AdoptiumInstall>(&p)) return a->plan.runtime_name;
  return {};
}

}  // namespace

core::Result<JavaReady> finish_java_runtime(const JavaContext& ctx, const JavaProvision& provision) {
  if (const auto* ready = std::get_if<JavaReady>(&provision)) return *ready;
  auto guard = ctx.game->lock_key(fmt::format("java:{}", provision_runtime_name(provision)));
  fs::path folder;
  // The initial error is a placeholder; both branches below replace it.
  core::Result<fs::path> java = core::fail(core::CoreError::cancelled());
  std::string arch;
  std::uint32_t major = 0;
  if (const auto* m = std::get_if<MojangInstall>(&provision)) {
    folder = m->job.folder;
    arch = m->arch;
    major = m->major;
    java = unpack_runtime(m->job);
  } else {
    const auto& a = std::get<AdoptiumInstall>(provision);
    folder = a.plan.folder;
    arch = a.arch;
    major = a.major;
    java = install_adoptium_archive(a.plan);
  }
  if (!java) return core::fail(std::move(java).error());
  // The run check has to come before the pointer is written: a runtime that unpacks but doesn't
  // start returns its error here, and the pointer stays as it was.
  VARU_TRY_VOID(check_java_runs(*java));
  VARU_TRY_VOID(write_current_pointer(folder));
  return JavaReady{*java, arch, major};
}

}  // namespace varu::game::java
