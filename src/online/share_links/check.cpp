/*
 * Opens a link, picks its enabled mods, reads what each one's jar declares on parallel workers,
 * and hands the lot to the content checks with the link's game version and loader. Errors end the
 * call only while the link is parsed and fetched; after that a failed read merely weakens the
 * answer.
 */
#include "online/share_links/check.h"

#include <span>

#include "content/content/declared_remote.h"
#include "content/content/declared_scan.h"
#include "content/share/pack.h"
#include "content/util/parallel_map.h"

namespace varu::online {

core::Result<std::vector<content::FileReport>> share_check(ShareLinks& links, const ShareCheckServices& services,
                                                           std::string_view link) {
  const std::string code = VARU_TRY(parse_share_link(link));
  const SharedOpenedShare share = VARU_TRY(fetch_share_cached(links, *services.modrinth, code));
  const content::Spec& spec = share->spec;
  // Leaves before a loader is derived and a declaration context is set up, neither of which a
  // vanilla link needs.
  if (spec.loader.kind == content::SpecLoaderKind::Vanilla) return std::vector<content::FileReport>{};

  const game::Loader loader = content::spec_game_loader(spec.loader.kind);
  const content::DeclarationContext context = content::declaration_cache_for_install(
      services.cache_dir, loader, services.modrinth, services.http, services.downloads);
  // These point into `share->available`, so `share` must stay held until the parallel reads are
  // done.
  std::vector<const AvailableContent*> selected;
  for (const AvailableContent& a : share->available)
    if (a.entry.kind == content::SpecContentKind::Mod && a.entry.enabled) selected.push_back(&a);

  std::vector<content::GivenFile> given = content::parallel_map(
      std::span<const AvailableContent* const>(selected),
      [&](const AvailableContent* a) {
        // A failed read still yields an entry with its name and project id, so the mod stays in
        // the list being checked.
        auto read = content::declared_read_jar(context, a->file, {}, services.endpoints);
        return content::GivenFile{.name = a->entry.file_name,
                                  .title = content::display_name_lookup(share->names, a->entry),
                                  .declared = read ? std::move(*read) : content::Declared{},
                                  .project_id = a->entry.project_id};
      },
      content::kParallelWorkers);
  const content::GameTarget target{
      .game_version = spec.minecraft, .loader_version = spec.loader.version, .loader = loader};
  // A link's mods are all there is: a required mod that none of them provides
  // (its jar missing from the link, or not to be had) is reported.
  return content::resolve_pick_with_declared(target, given, {}, {}, content::UnprovidedNeeds::Reported);
}

}  // namespace varu::online
