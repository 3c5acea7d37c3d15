/*
 * Turns a library list into paths, URLs and checksums, skipping libraries whose rules refuse the
 * context. A library with `downloads` is taken as declared there; one without gets its files from
 * its parsed coordinate. Each allowed library may yield a natives archive and, separately, a main
 * jar. The plan and the main-files walk share `main_item`, so they agree on which jar a library
 * yields but differ in how they drop duplicates.
 */
#include "game/meta/library_plan.h"

#include "core/util/url_join.h"

namespace varu::game {
namespace {

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The main jar a used library yields, as the plan and the main-files walk choose it.
std::optional<LibraryItem> main_item(const Library& library, const std::optional<MavenCoord>& coord,
                                     std::string_view base) {
  if (!library.downloads) {
    // Without `downloads`, a library that has `natives` stands for its natives archives alone and
    // yields no main jar.
    if (library.natives || !coord) return std::nullopt;
    return maven_download(library, *coord, base);
  }
  // Once `downloads` exists there is no falling back to the coordinate: a missing artifact means
  // no main jar.
  if (!library.downloads->artifact) return std::nullopt;
  return artifact_download(*library.downloads->artifact, coord ? &*coord : nullptr, library.name, base);
}

std::optional<LibraryItem> natives_item(const Library& library, const std::optional<MavenCoord>& coord,
                                        const std::string& classifier, std::string_view base) {
  if (!library.downloads) {
    if (!coord) return std::nullopt;
    return maven_download(library, coord_with_classifier(*coord, classifier), base);
  }
  if (!library.downloads->classifiers) return std::nullopt;
  auto found = library.downloads->classifiers->find(classifier);
  if (found == library.downloads->classifiers->end()) return std::nullopt;
  if (coord) {
    // The coordinate with its classifier only supplies the path when the declared artifact has
    // none.
    MavenCoord with = coord_with_classifier(*coord, classifier);
    return artifact_download(found->second, &with, library.name, base);
  }
  return artifact_download(found->second, nullptr, library.name, base);
}

// Group, artifact and classifier, length-prefixed so no two coordinates share a key.
std::string coordinate_key(const MavenCoord& coord) {
  // The version is left out, so `g:a:2` and `g:a:1` both give `1:g1:a`, while `g:a:1:x` gives
  // `1:g1:acx`. The classifier comes last and needs no length.
  std::string key;
  for (const std::string* part : {&coord.group, &coord.artifact}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  if (coord.classifier) key += "c" + *coord.classifier;
  return key;
}

}  // namespace

std::optional<LibraryItem> artifact_download(const Artifact& artifact, const MavenCoord* coord,
                                             std::string_view name, std::string_view libraries_base) {
  LibraryItem item;
  if (artifact.path && !artifact.path->empty())
    item.path = *artifact.path;
  else if (coord)
    item.path = maven_artifact_path(*coord);
  else
    return std::nullopt;
  // Uses the path chosen above. An absent URL and an empty one differ: only the absent one is
  // replaced by the base.
  if (!artifact.url)
    item.url = core::url_join(libraries_base, item.path);
  else if (!artifact.url->empty())
    item.url = *artifact.url;
  if (artifact.sha1 && !artifact.sha1->empty()) item.sha1 = *artifact.sha1;
  item.size = artifact.size;
  item.name = std::string(name);
  return item;
}

LibraryItem maven_download(const Library& library, const MavenCoord& coord, std::string_view libraries_base) {
  LibraryItem item;
  item.path = maven_artifact_path(coord);
  // The library's own `url` is a base folder, to which the path is still added.
  std::string_view base = library.url && !library.url->empty() ? std::string_view(*library.url) : libraries_base;
  item.url = core::url_join(base, item.path);
  if (library.sha1 && !library.sha1->empty())
    item.sha1 = *library.sha1;
  else
    item.sha1_url = *item.url + ".sha1";
  item.size = library.size;
  item.name = library.name;
  return item;
}

std::optional<std::string> natives_classifier(const Library& library, const RuleContext& context) {
  // Without a known system name no natives can be chosen, even if the library lists some.
  if (!library.natives || !context.os_name) return std::nullopt;
  auto found = library.natives->find(*context.os_name);
  if (found == library.natives->end()) return std::nullopt;
  // Only `x86` gives 32; every other architecture gives 64.
  return replace_all(found->second, "${arch}", context.os_arch == "x86" ? "32" : "64");
}

LibraryPlan plan_library_files(const std::vector<Library>& libraries, const RuleContext& context,
                               std::string_view libraries_base) {
  LibraryPlan plan;
  std::unordered_set<std::string> keys_seen, classpath_seen, items_seen;
  for (const Library& library : libraries) {
    if (!rules_allow(context, library.rules)) continue;
    auto coord = parse_maven_coord(library.name);

    // Natives come first and skip the coordinate check below, so a library whose main jar is
    // dropped as a duplicate still contributes its natives.
    if (auto classifier = natives_classifier(library, context)) {
      if (auto item = natives_item(library, coord, *classifier, libraries_base)) {
        // Added even if the path was seen before, as each entry has its own exclude list. It
        // copies from `item`, so it must come before the move below.
        plan.natives.push_back(NativesEntry{
            item->path, library.extract ? library.extract->exclude : std::vector<std::string>{}, item->sha1});
        if (items_seen.insert(item->path).second) plan.items.push_back(std::move(*item));
      }
    }

    auto item = main_item(library, coord, libraries_base);
    if (!item) continue;
    // The key is claimed only when a main jar exists, so an entry without one leaves the
    // coordinate free for a later library.
    if (coord) {
      if (!keys_seen.insert(coordinate_key(*coord)).second) continue;
    }
    // Catches equal paths under different coordinates, and libraries whose name does not parse.
    if (!classpath_seen.insert(item->path).second) continue;
    plan.classpath.push_back(item->path);
    // A path already listed as a natives archive still joins the class path but is not fetched
    // twice.
    if (items_seen.insert(item->path).second) plan.items.push_back(std::move(*item));
  }
  return plan;
}

// Several versions of one coordinate all come through, as only paths are compared. Paths already
// in `seen` are skipped, so one set can be carried across calls.
std::vector<LibraryItem> library_downloads_iter(const std::vector<Library>& libraries, const RuleContext& context,
                                                std::unordered_set<std::string>& seen,
                                                std::string_view libraries_base) {
  std::vector<LibraryItem> out;
  for (const Library& library : libraries) {
    if (!rules_allow(context, library.rules)) continue;
    auto item = main_item(library, parse_maven_coord(library.name), libraries_base);
    if (item && seen.insert(item->path).second) out.push_back(std::move(*item));
  }
  return out;
}

// Looks at neither rules nor `natives`, so it can name a path for a library that the plan leaves
// out.
std::optional<std::string> library_relative_path(const Library& library) {
  if (library.downloads && library.downloads->artifact && library.downloads->artifact->path &&
      !library.downloads->artifact->path->empty())
    return *library.downloads->artifact->path;
  if (auto coord = parse_maven_coord(library.name)) return maven_artifact_path(*coord);
  return std::nullopt;
}

}  // namespace varu::game
