/*
 * Turns Modrinth's project and version records into display views, and those views into JSON with
 * a fixed key order. The two steps are separate: the builders choose, filter and sort the values,
 * while the writers serialise whatever the view holds, so a caller can fill in more of it (the
 * author, say) in between. The name tables link both steps, turning text into an enumerator on the
 * way in and back into text on the way out. No step reports an error: an unknown name either falls
 * back to a default or drops its entry.
 */
#include "content/modrinth/views.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/blank.h"

namespace varu::content {

using ordered_json = nlohmann::ordered_json;

ContentKind content_kind_from_project_type(std::string_view t) {
  if (t == "mod") return ContentKind::Mod;
  if (t == "modpack") return ContentKind::Modpack;
  if (t == "resourcepack") return ContentKind::ResourcePack;
  if (t == "shader") return ContentKind::Shader;
  if (t == "datapack") return ContentKind::Datapack;
  // `Other` is only an intermediate answer for project views: `project_kind` turns it into `Mod`
  // or `Datapack`.
  return ContentKind::Other;
}

// The name goes between the quotes unescaped, so this relies on loader names holding no quote or
// backslash. Text already in `out` stays.
void modrinth_loader_name_json(std::string& out, game::Loader loader) {
  out.push_back('"');
  out += game::loader_name(loader);
  out.push_back('"');
}

namespace {

// A text that begins with "https://".
bool secure_link(std::string_view text) { return text.starts_with("https://"); }

// The names by value, in the enumerations' order.
constexpr std::array<std::string_view, 4> kSideSupportNames = {"required", "optional", "unsupported", "unknown"};
// An index is cast straight to the enumerator: "beta" at 1 is `VersionChannel::Beta`. Reordering
// either side alone would silently change meanings.
constexpr std::array<std::string_view, 3> kChannelNames = {"release", "beta", "alpha"};
constexpr std::array<std::string_view, 4> kDependencyKindNames = {"required", "optional", "incompatible", "embedded"};

// The value of the name (exact case), none for any other text.
template <class E, std::size_t N>
std::optional<E> named(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Matching is exact, so "Required" with a capital gives `Unknown`, just as an empty text does.
SideSupport side_support(std::string_view s) {
  return named<SideSupport>(s, kSideSupportNames).value_or(SideSupport::Unknown);
}

std::optional<std::string> secure(const std::optional<std::string>& text) {
  if (text && secure_link(*text)) return text;
  return std::nullopt;
}

// The loaders are consulted only for a mod or an unknown type; a shader whose only loader is
// "datapack" stays a shader.
ContentKind project_kind(const Project& p) {
  const ContentKind kind = content_kind_from_project_type(p.project_type);
  if (kind != ContentKind::Mod && kind != ContentKind::Other) return kind;
  // `all_of` is true for an empty list, so without the first test a mod that names no loaders
  // would become a datapack.
  const bool only_datapack = !p.loaders.empty() && std::all_of(p.loaders.begin(), p.loaders.end(),
                                                               [](const std::string& l) { return l == "datapack"; });
  return only_datapack ? ContentKind::Datapack : ContentKind::Mod;
}

// The name wins, then the id without its prefix.
std::optional<std::string> license_label(const License& l) {
  if (!core::is_unicode_blank(l.name)) return l.name;
  std::string id = l.id;
  // The prefix is 11 characters long: "LicenseRef-My-License" becomes "My-License". The blank test
  // has to follow the cut, because a bare "LicenseRef-" leaves an empty text, which must count as
  // no label.
  if (id.starts_with("LicenseRef-")) id.erase(0, 11);
  if (core::is_unicode_blank(id)) return std::nullopt;
  return id;
}

}  // namespace

// `author` and `author_url` stay unset here, since the record passed in isn't asked for them.
ProjectView modrinth_project_view(const Project& p) {
  ProjectView v;
  v.id = p.id;
  v.slug = p.slug;
  v.project_type = project_kind(p);
  v.title = p.title;
  v.description = p.description;
  v.body = p.body;
  v.icon_url = core::unless_unicode_blank(p.icon_url);

  // Pointers are sorted because the record is const; they stay valid as long as `p.gallery` isn't
  // touched, which holds to the end of this function.
  std::vector<const GalleryItem*> gallery;
  for (const auto& g : p.gallery) gallery.push_back(&g);
  // Featured items come first, then the lower `ordering`. The sort must be stable so that equal
  // items keep the record's order: featured 5, featured 1, plain 0, plain 0 becomes featured 1,
  // featured 5, then the two plain ones as they came.
  std::stable_sort(gallery.begin(), gallery.end(), [](const GalleryItem* a, const GalleryItem* b) {
    if (a->featured != b->featured) return a->featured;
    return a->ordering < b->ordering;
  });
  for (const GalleryItem* g : gallery) {
    // An item without a url is left out entirely, even a featured one.
    if (g->url.empty()) continue;
    v.gallery.push_back({g->url, core::unless_unicode_blank(g->title), g->featured,
                         core::unless_unicode_blank(g->description), secure(g->raw_url)});
  }

  v.categories = p.categories;
  // Only the additional categories are checked for duplicates, against the list as it grows: a, b,
  // a plus b, c, c gives a, b, a, c.
  for (const auto& c : p.additional_categories)
    if (std::find(v.categories.begin(), v.categories.end(), c) == v.categories.end()) v.categories.push_back(c);
  v.loaders = p.loaders;
  v.game_versions = p.game_versions;
  v.downloads = p.downloads;
  v.follows = p.followers;
  if (p.license) {
    // The label and the name can differ: id "MIT" with a blank name gives the label "MIT" and no
    // `license_name`.
    v.license = license_label(*p.license);
    if (!core::is_unicode_blank(p.license->name)) v.license_name = p.license->name;
    v.license_url = secure(p.license->url);
  }
  // Filled by position, so the order must match the members of `ProjectLinks`. All four have the
  // same type, and a swap would still compile.
  v.links = {core::unless_unicode_blank(p.source_url), core::unless_unicode_blank(p.issues_url),
             core::unless_unicode_blank(p.wiki_url), core::unless_unicode_blank(p.discord_url)};
  v.client_side = side_support(p.client_side);
  v.server_side = side_support(p.server_side);
  v.published = p.published;
  v.updated = p.updated;
  for (const auto& d : p.donation_urls) {
    if (!secure_link(d.url)) continue;
    // A blank platform gets a generic label, so that the link still has a text to show.
    v.donation_urls.push_back({core::is_unicode_blank(d.platform) ? std::string("Donate") : d.platform, d.url});
  }
  return v;
}

VersionView modrinth_version_view_build(const Version& ver) {
  VersionView v;
  v.id = ver.id;
  v.project_id = ver.project_id;
  v.name = ver.name;
  v.version_number = ver.version_number;
  // An unknown channel name counts as a release.
  v.type = named<VersionChannel>(ver.version_type, kChannelNames).value_or(VersionChannel::Release);
  v.game_versions = ver.game_versions;
  v.loaders = ver.loaders;
  v.date_published = ver.date_published;
  v.downloads = ver.downloads;
  // The first flagged file wins, and index 0 stands when none is flagged. A version with files
  // therefore has exactly one primary file in its view: flags false, true, true give index 1
  // alone.
  std::size_t primary = 0;
  for (std::size_t i = 0; i < ver.files.size(); ++i)
    if (ver.files[i].primary) {
      primary = i;
      break;
    }
  for (std::size_t i = 0; i < ver.files.size(); ++i) {
    const auto& f = ver.files[i];
    v.files.push_back({f.filename, f.url, f.size, i == primary, f.hashes.sha1.value_or("")});
  }
  for (const auto& d : ver.dependencies) {
    // A dependency known only by its file name has no id to refer to, so it is skipped.
    if (!d.project_id && !d.version_id) continue;
    const auto kind = named<DependencyKind>(d.dependency_type, kDependencyKindNames);
    // Unlike an unknown side or channel, an unknown kind has no default: the whole dependency is
    // dropped.
    if (!kind) continue;
    v.dependencies.push_back({d.project_id, d.version_id, *kind});
  }
  v.changelog = core::unless_unicode_blank(ver.changelog);
  return v;
}

namespace {

namespace rows = core::json::rows;

ordered_json gallery_item_json(const GalleryItemView& g) {
  return core::json::WriteFields{rows::field("url", g.url), rows::field("title", g.title),
                                 rows::field("featured", g.featured), rows::field("description", g.description),
                                 rows::field("rawUrl", g.raw_url)}
      .write();
}

ordered_json donation_url_json(const DonationUrlView& d) {
  return core::json::WriteFields{rows::field("platform", d.platform), rows::field("url", d.url)}.write();
}

}  // namespace

// The order of the rows is the order of the keys in the output; moving a row changes the bytes the
// front end receives.
ordered_json modrinth_project_view_json(const ProjectView& v) {
  return core::json::WriteFields{
      rows::field("id", v.id),
      rows::field("slug", v.slug),
      rows::written("projectType", [&v](ordered_json& o) { o["projectType"] = content_kind_name(v.project_type); }),
      rows::field("title", v.title),
      rows::field("description", v.description),
      rows::field("body", v.body),
      rows::field("iconUrl", v.icon_url),
      rows::written("gallery",
                    [&v](ordered_json& o) { o["gallery"] = core::json::json_array_of(v.gallery, gallery_item_json); }),
      rows::field("categories", v.categories),
      rows::field("loaders", v.loaders),
      rows::field("gameVersions", v.game_versions),
      rows::field("downloads", v.downloads),
      rows::field("follows", v.follows),
      rows::field("license", v.license),
      rows::field("licenseName", v.license_name),
      rows::field("licenseUrl", v.license_url),
      rows::written("links",
                    [&v](ordered_json& o) {
                      // The object is written even when all four links are absent, then as `{}`.
                      o["links"] = core::json::WriteFields{rows::field("source", v.links.source),
                                                           rows::field("issues", v.links.issues),
                                                           rows::field("wiki", v.links.wiki),
                                                           rows::field("discord", v.links.discord)}
                                       .write();
                    }),
      rows::variant("clientSide", v.client_side, kSideSupportNames, rows::Need::Required),
      rows::variant("serverSide", v.server_side, kSideSupportNames, rows::Need::Required),
      rows::field("published", v.published),
      rows::field("updated", v.updated),
      rows::field("author", v.author),
      rows::field("authorUrl", v.author_url),
      // Left out when there are none.
      rows::written("donationUrls",
                    [&v](ordered_json& o) {
                      // Adding nothing to `o` is what leaves the key out.
                      if (!v.donation_urls.empty())
                        o["donationUrls"] = core::json::json_array_of(v.donation_urls, donation_url_json);
                    }),
  }
      .write();
}

namespace {

ordered_json version_file_json(const VersionFileView& f) {
  return core::json::WriteFields{rows::field("filename", f.filename), rows::field("url", f.url),
                                 rows::field("size", f.size), rows::field("primary", f.primary),
                                 rows::field("sha1", f.sha1)}
      .write();
}

// An absent id left out.
ordered_json dependency_view_json(const DependencyView& d) {
  return core::json::WriteFields{rows::field("projectId", d.project_id), rows::field("versionId", d.version_id),
                                 rows::variant("kind", d.kind, kDependencyKindNames, rows::Need::Required)}
      .write();
}

}  // namespace

ordered_json modrinth_version_view_json(const VersionView& v) {
  return core::json::WriteFields{
      rows::field("id", v.id),
      rows::field("projectId", v.project_id),
      rows::field("name", v.name),
      rows::field("versionNumber", v.version_number),
      rows::variant("type", v.type, kChannelNames, rows::Need::Required),
      rows::field("gameVersions", v.game_versions),
      rows::field("loaders", v.loaders),
      rows::field("datePublished", v.date_published),
      rows::field("downloads", v.downloads),
      rows::written("files",
                    [&v](ordered_json& o) { o["files"] = core::json::json_array_of(v.files, version_file_json); }),
      rows::written("dependencies",
                    [&v](ordered_json& o) {
                      // An empty list is still written as `[]`, here and for the files, unlike a
                      // project's donation links.
                      o["dependencies"] = core::json::json_array_of(v.dependencies, dependency_view_json);
                    }),
      rows::field("changelog", v.changelog),
  }
      .write();
}

}  // namespace varu::content
