/*
 * Works out the effect of a modpack update without applying it. check_player_mods lists the
 * instance's content, reads the target version, has the two compared into an UpdatePlan and fills
 * the preview from that plan. check_declared_mods takes the same listing and plan, sorts the jars
 * into the player's and the pack's, reads what they declare and leaves the verdict to the
 * resolver. Listing and plan are joined by content names such as "mods/own.jar", so a name spelled
 * differently on one side would count as another file.
 */
#include "content/mrpack/preview.h"

#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "content/content/declared_jar.h"
#include "content/content/declared_remote.h"
#include "content/content/declared_scan.h"
#include "content/content/identify.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/target_version.h"
#include "content/resolve/candidates.h"
#include "content/util/codecs.h"
#include "content/util/parallel_map.h"
#include "core/log.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack::update";

// Returns a reference, so endpoints supplied through the services have to outlive its use; without
// them the process-wide ones apply.
const core::Endpoints& endpoints_of(const InstallServices& services) {
  return services.endpoints ? *services.endpoints : core::Endpoints::process();
}

// "mods/lib.jar" gives "lib.jar"; a path without a slash comes back whole.
std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Strips repeated endings too: "a.jar.jar" becomes "a". The match is case-sensitive, so "a.JAR"
// stays as it is.
std::string without_jar_endings(std::string name) {
  while (name.ends_with(".jar")) name.resize(name.size() - 4);
  return name;
}

// The version's publication instant; none when the look-up fails.
std::optional<__int128> published(ModrinthClient& client, const std::string& id, const core::async::CancelToken& c) {
  auto version = modrinth_get_version(client, id, c);
  if (!version) return std::nullopt;
  return version_published_at(**version);
}

}  // namespace

core::Result<std::vector<ContentItem>> list_instance_content(const ContentTarget& target, ModrinthClient& client,
                                                             const core::async::CancelToken& cancel) {
  const std::vector<ContentFolder> folders = {ContentFolder::Mods, ContentFolder::ResourcePacks,
                                              ContentFolder::ShaderPacks};
  // Has to run before the listing below, so that the listed items can carry the Modrinth links it
  // finds. Its failure is tolerated, while a folder that can't be listed ends the function with
  // that error.
  if (auto identified = content_identify(target, client, folders, cancel); !identified)
    core::log::info(kTarget, "modpack update: content not identified on Modrinth ({}), going by what's known",
                    identified.error().to_string());
  std::vector<ContentItem> out;
  for (const ContentFolder folder : folders) {
    std::vector<ContentItem> items = VARU_TRY(content_list(target, folder));
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  return out;
}

std::string content_name(const ContentItem& item) {
  return std::string(content_folder_name(item.kind)) + "/" + item.file;
}

IdentifiedFiles identified_files(const std::vector<ContentItem>& entries) {
  IdentifiedFiles out;
  // Items without a link get no entry at all, rather than an empty project. If two items share a
  // name, the later one wins.
  for (const ContentItem& item : entries)
    if (item.modrinth) out.insert_or_assign(content_name(item), item.modrinth->project_id);
  return out;
}

// Both tests are needed: a file the update deletes isn't the player's even when the plan no longer
// owns it.
bool outside_pack(const UpdatePlan& plan, const std::string& name) {
  return !plan.owned.contains(name) && std::ranges::find(plan.deletions, name) == plan.deletions.end();
}

core::Result<std::vector<FileReport>> check_declared_mods(const std::vector<ContentItem>& entries,
                                                          const PackInfo& target_pack, const UpdatePlan& plan,
                                                          const ContentTarget& target, const InstallServices& services,
                                                          const core::async::CancelToken& cancel) {
  // Returns before any jar is opened, so the game folder needn't even exist for a vanilla target.
  if (target_pack.loader == game::Loader::Vanilla) return std::vector<FileReport>();
  const LoaderFamily family = loader_family_of(target_pack.loader);
  // These pointers, and those in `own`, point into `entries`, which must stay unchanged while they
  // are used. A turned-off "own-off.jar.disabled" fails the test below and takes no further part.
  std::vector<const ContentItem*> jars;
  for (const ContentItem& item : entries)
    if (item.kind == ContentFolder::Mods && item.enabled && item.file.ends_with(".jar")) jars.push_back(&item);
  std::vector<const ContentItem*> own;
  for (const ContentItem* item : jars)
    if (outside_pack(plan, content_name(*item))) own.push_back(item);

  // The pack's mods the instance will run: the pack files placed as
  // turned-on jars.
  struct PackMod {
    const PackFile* file;
    std::string target_name;
    std::size_t index;
  };
  std::vector<PackMod> pack_mods;
  // plan.targets runs parallel to target_pack.files: the same index means the same file, so the
  // plan must come from this very pack. An empty target is passed over. The target can differ from
  // the path: "mods/lib.jar" may be placed as "mods/lib.jar.disabled", which leaves it out here.
  for (std::size_t i = 0; i < target_pack.files.size(); ++i) {
    const PackFile& f = target_pack.files[i];
    const auto& name = plan.targets[i];
    if (name && f.path.starts_with("mods/") && f.path.ends_with(".jar") && !name->ends_with(".disabled"))
      pack_mods.push_back({&f, *name, i});
  }
  if (own.empty() && pack_mods.empty()) return std::vector<FileReport>();

  // Every enabled jar of the instance, read once.
  const auto local = parallel_map(std::span<const ContentItem* const>(jars), [&](const ContentItem* item) {
    return declared_from_jar(target.game_dir / content_name(*item), family);
  });
  std::unordered_map<std::string, Declared> by_name;
  // Mod id to display name, for the reports. It also covers jars the update will delete, which
  // lets a report say that the new version dropped a mod instead of calling it not installed. With
  // emplace, the first jar declaring an id keeps it.
  std::map<std::string, std::string> providers;
  for (std::size_t i = 0; i < jars.size(); ++i) {
    by_name.insert_or_assign(content_name(*jars[i]), local[i]);
    for (const ModVersion& mod : local[i].mods) providers.emplace(mod.id, jars[i]->name);
  }
  std::vector<GivenFile> given;
  // `own` was drawn from `jars`, so the look-up finds the declaration read above; the empty one is
  // a mere fallback.
  for (const ContentItem* item : own) {
    const auto declared = by_name.find(content_name(*item));
    given.push_back(GivenFile{.name = item->file,
                              .title = item->name,
                              .declared = declared == by_name.end() ? Declared{} : declared->second,
                              .project_id = item->modrinth ? std::optional(item->modrinth->project_id) : std::nullopt});
  }

  std::unordered_map<std::string, std::string> names;
  for (const ContentItem& item : entries) names.insert_or_assign(content_name(item), item.name);
  // Only the index matters here: it tells a pack file still to be fetched from one already in
  // place.
  std::unordered_set<std::size_t> downloaded;
  for (const auto& [index, name] : plan.downloads) downloaded.insert(index);
  std::vector<std::string> projects;
  for (const PackFile& f : target_pack.files)
    if (auto p = pack_file_project(f, endpoints_of(services)); p && std::ranges::find(projects, *p) == projects.end())
      projects.push_back(*p);
  std::unordered_map<std::string, std::string> titles;
  // Titles are a nicety: if the request fails the map stays empty and the names fall back as
  // below.
  if (!projects.empty()) {
    if (auto answered = modrinth_get_projects(*services.modrinth, projects, cancel))
      for (const SharedProject& p : *answered) titles.insert_or_assign(p->id, p->title);
  }

  // The pack's mods read at most eight at a time: from the instance when
  // they are in place, else remotely.
  const DeclarationContext context = declaration_cache_for_install(target.cache_dir, target_pack.loader,
                                                                   services.modrinth, std::nullopt, services.downloads);
  const auto pack_side = parallel_map(std::span<const PackMod>(pack_mods), [&](const PackMod& m) {
    const auto project = pack_file_project(*m.file, endpoints_of(services));
    const std::string file_name = file_name_of(m.file->path);
    std::string title;
    // The Modrinth title comes first, then the name listed for the file at that target, then the
    // bare file name, so "mods/app.jar" ends up as "app".
    if (project && titles.contains(*project)) {
      title = titles.at(*project);
    } else if (const auto known = names.find(m.target_name); known != names.end()) {
      title = known->second;
    } else {
      title = without_jar_endings(file_name);
    }
    Declared declared;
    // A file to be downloaded is described by its remote jar, since a local one under that name
    // may be the version being replaced. If the remote read fails, the mod still joins the pack
    // side, with an empty declaration.
    if (downloaded.contains(m.index)) {
      const VersionFile remote{.url = m.file->urls.empty() ? std::string() : m.file->urls.front(),
                               .filename = file_name,
                               .hashes = FileHashes{m.file->sha1, m.file->sha512},
                               .size = m.file->size};
      if (auto read = declared_read_jar(context, remote, cancel, endpoints_of(services))) declared = std::move(*read);
    } else {
      declared = declared_from_jar(target.game_dir / m.target_name, family);
    }
    return KeptFile{.name = std::move(title), .declared = std::move(declared), .project_id = project, .file = file_name};
  });
  std::vector<KeptFile> kept(pack_side.begin(), pack_side.end());
  std::unordered_set<std::string> pack_paths;
  for (const PackFile& f : target_pack.files) pack_paths.insert(f.path);
  // Adds owned jars that the target's file list doesn't name, using the declarations read earlier.
  // Skipping pack_paths keeps a pack mod from being entered twice, and names in override_targets
  // are left out. A jar absent from by_name, for instance because it isn't among the enabled ones,
  // is passed over.
  for (const std::string& name : plan.owned) {
    if (!name.starts_with("mods/") || !name.ends_with(".jar") || plan.override_targets.contains(name) ||
        pack_paths.contains(name))
      continue;
    const auto declared = by_name.find(name);
    if (declared == by_name.end()) continue;
    const auto known = names.find(name);
    kept.push_back(KeptFile{.name = known == names.end() ? name : known->second,
                            .declared = declared->second,
                            .file = file_name_of(name)});
  }

  GameTarget env{.game_version = target_pack.game_version,
                 .loader_version = target_pack.loader_version,
                 .loader = target_pack.loader};
  // The known Java major belongs to the instance's present game version. With java_major 21 and
  // 1.21 on both sides it is passed as "21"; if the target is for 1.21.1 it stays unset.
  if (target.java_major && target.game_version == target_pack.game_version)
    env.java_version = std::to_string(*target.java_major);
  // After the update the instance runs these files and no others: a
  // required mod that none of them provides won't be there.
  return resolve_pick_with_declared(env, given, kept, providers, UnprovidedNeeds::Reported);
}

core::Result<UpdatePreview> check_player_mods(const InstallServices& services, const ContentTarget& target,
                                              const PackRecord& current, const std::optional<PackLink>& followed,
                                              const std::optional<PackLink>& target_link, const fs::path& pack,
                                              const core::TaskHandle& task) {
  const std::vector<ContentItem> entries =
      VARU_TRY(list_instance_content(target, *services.modrinth, task.cancellation()));
  const TargetVersion version = VARU_TRY(read_new_modpack_version(pack, task, endpoints_of(services)));
  // The plan's indices refer to version.info.files, so the plan and this version have to be used
  // together in the sums below.
  const UpdatePlan plan = compare_with_version(target.game_dir, current, version, identified_files(entries), {}, task,
                                               endpoints_of(services));
  task.set_stage(core::Phrase{"checkingMods", {}, "Checking your mods"});
  UpdatePreview out;
  if (auto clashes = check_declared_mods(entries, version.info, plan, target, services, task.cancellation())) {
    out.clashes = std::move(*clashes);
  } else {
    core::log::warn(kTarget, "modpack update: the player's mods weren't checked: {}", clashes.error().to_string());
  }
  // Counts all three folders and turned-off files as well, unlike the check above. With lib.jar
  // owned by the pack, and own.jar, own-off.jar.disabled and rp.zip beside it, the count is 3.
  for (const ContentItem& item : entries)
    if (outside_pack(plan, content_name(item))) ++out.own_files;
  for (const auto& [index, name] : plan.downloads) out.download_bytes += version.info.files[index].size;
  for (const std::size_t index : plan.skipped_indices) out.restore_bytes += version.info.files[index].size;
  // Both operands are const lvalues of one type, so this binds to one of them without a copy.
  const std::optional<PackLink>& from_link = followed ? followed : current.link;
  out.from = pack_version_of(current.info, from_link ? std::optional(from_link->version_id) : std::nullopt);
  out.to = pack_version_of(version.info, target_link ? std::optional(target_link->version_id) : std::nullopt);
  if (from_link && target_link) {
    const auto was = published(*services.modrinth, from_link->version_id, task.cancellation());
    // The second look-up is skipped when the first gave nothing. `older` needs both instants and a
    // strictly earlier target, so equal or unknown instants leave it false.
    const auto now = was ? published(*services.modrinth, target_link->version_id, task.cancellation()) : std::nullopt;
    out.older = was && now && *now < *was;
  }
  out.changes = plan.report;
  out.conflicts = plan.conflicts;
  out.replaced_links = plan.replaced_links;
  return out;
}

}  // namespace varu::content
