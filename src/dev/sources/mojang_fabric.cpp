/*
 * Looks up the vanilla server's version document and, on top of it, the Fabric launcher jar for
 * the same game version. find_vanilla_server matches an id in Mojang's manifest and follows that
 * entry's URL; find_fabric_server calls it first, then picks a loader and an installer and
 * composes the jar's URL from the three versions. The Reader specialisations say which JSON
 * members are needed, and read_body connects them to the cached GET. Failures leave at the first
 * step that meets them, so later services aren't asked.
 */
#include "dev/sources/mojang_fabric.h"

#include <fmt/format.h>

#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/secure_url.h"
#include "dev/sources/fetch_name.h"
#include "dev/sources/url_segment.h"

namespace varu::core::json {

using namespace varu::dev::sources;  // NOLINT: the readers below name the records

template <>
struct Reader<ManifestLatest> {
  static Read<ManifestLatest> read(const Value& v) {
    ManifestLatest r;
    VARU_TRY_VOID(read_record(v, {.name = "ManifestLatest", .positional = false}, {required("release", r.release)}));
    return r;
  }
};
template <>
struct Reader<ManifestEntry> {
  static Read<ManifestEntry> read(const Value& v) {
    ManifestEntry r;
    VARU_TRY_VOID(read_record(v, {.name = "ManifestEntry", .positional = false},
                              {required("id", r.id), required("url", r.url)}));
    return r;
  }
};
template <>
struct Reader<Manifest> {
  static Read<Manifest> read(const Value& v) {
    Manifest r;
    VARU_TRY_VOID(read_record(v, {.name = "Manifest", .positional = false},
                              {required("latest", r.latest), required("versions", r.versions)}));
    return r;
  }
};
template <>
struct Reader<MojangDownload> {
  static Read<MojangDownload> read(const Value& v) {
    MojangDownload r;
    VARU_TRY_VOID(read_record(v, {.name = "MojangDownload", .positional = false},
                              {required("url", r.url), required("sha1", r.sha1), required("size", r.size)}));
    return r;
  }
};
template <>
struct Reader<VersionDownloads> {
  static Read<VersionDownloads> read(const Value& v) {
    VersionDownloads r;
    // `server` may be missing: such a version still reads successfully and leaves the choice of
    // what to do to the caller.
    VARU_TRY_VOID(read_record(v, {.name = "VersionDownloads", .positional = false}, {field("server", r.server)}));
    return r;
  }
};
template <>
struct Reader<JavaVersion> {
  static Read<JavaVersion> read(const Value& v) {
    JavaVersion r;
    // The target is 32 bits wide, so a majorVersion of 4294967296 (2 to the power 32) is refused
    // as unreadable instead of wrapping to 0.
    VARU_TRY_VOID(read_record(v, {.name = "JavaVersion", .positional = false},
                              {required("majorVersion", r.major_version)}));
    return r;
  }
};
template <>
struct Reader<VersionJson> {
  static Read<VersionJson> read(const Value& v) {
    VersionJson r;
    // Without `downloads` the document is refused, while a missing or null `javaVersion` just
    // leaves the field empty.
    VARU_TRY_VOID(read_record(v, {.name = "VersionJson", .positional = false},
                              {required("downloads", r.downloads), field("javaVersion", r.java_version)}));
    return r;
  }
};
template <>
struct Reader<FabricVersion> {
  static Read<FabricVersion> read(const Value& v) {
    FabricVersion r;
    // `stable` has to be a JSON boolean. One item with a text such as "yes" fails the whole list,
    // even if an earlier item would have been chosen.
    VARU_TRY_VOID(read_record(v, {.name = "FabricVersion", .positional = false},
                              {required("version", r.version), required("stable", r.stable)}));
    return r;
  }
};
template <>
struct Reader<FabricLoaderEntry> {
  static Read<FabricLoaderEntry> read(const Value& v) {
    FabricLoaderEntry r;
    // The loader list wraps each version in an entry with further members, such as `intermediary`;
    // those are ignored.
    VARU_TRY_VOID(read_record(v, {.name = "FabricLoaderEntry", .positional = false}, {required("loader", r.loader)}));
    return r;
  }
};

}  // namespace varu::core::json

namespace varu::dev::sources {

namespace json = core::json;

namespace {

constexpr std::uint64_t kManifestFreshSecs = 300;
constexpr std::uint64_t kFabricFreshSecs = 600;

// The URL becomes the context of a JSON error, so the failure points at the document that couldn't
// be read.
template <class T>
core::Result<T> read_body(std::string_view url, std::string_view body) {
  return json::read_document(body, url, json::read_as<T>);
}

// The first stable item's version, else the first item's; none when empty.
std::optional<std::string> pick_stable(const std::vector<FabricVersion>& items) {
  // List order decides, not version order: with 0.17.0 and 0.16.10 unstable and 0.16.9 stable, the
  // result is 0.16.9.
  for (const auto& item : items)
    if (item.stable) return item.version;
  if (items.empty()) return std::nullopt;
  return items.front().version;
}

}  // namespace

// Both lookups share this code, so callers can test for one value while the message says whether
// Mojang or Fabric lacks the version.
core::CoreError version_not_found(std::string message) {
  return core::CoreError::area("dev_version_not_found", std::move(message));
}

core::Result<Manifest> read_manifest(std::string_view url, std::string_view body) {
  return read_body<Manifest>(url, body);
}
core::Result<VersionJson> read_version_json(std::string_view url, std::string_view body) {
  return read_body<VersionJson>(url, body);
}
core::Result<std::vector<FabricLoaderEntry>> read_fabric_loaders(std::string_view url, std::string_view body) {
  return read_body<std::vector<FabricLoaderEntry>>(url, body);
}
core::Result<std::vector<FabricVersion>> read_fabric_versions(std::string_view url, std::string_view body) {
  return read_body<std::vector<FabricVersion>>(url, body);
}

core::Result<std::pair<std::string, VersionJson>> find_vanilla_server(const core::Http& http,
                                                                      std::string_view mojang_meta_base,
                                                                      const std::optional<std::string>& version) {
  const std::string manifest_url = fmt::format("{}/mc/game/version_manifest_v2.json", mojang_meta_base);
  auto manifest = VARU_TRY(name_fetch(
      core::get_cached<Manifest>(http, manifest_url, core::Freshness::max_age(kManifestFreshSecs), read_manifest),
      "the list of Minecraft versions"));
  const std::string wanted = version ? *version : manifest.latest.release;
  // Points into `manifest.versions`, so the manifest has to stay alive and unchanged until the
  // entry's URL has been used.
  const ManifestEntry* entry = nullptr;
  for (const auto& e : manifest.versions) {
    // Ids match exactly: "1.21.4 " with a trailing space isn't found. When an id is listed twice,
    // the first entry wins.
    if (e.id == wanted) {
      entry = &e;
      break;
    }
  }
  if (!entry) return core::fail(version_not_found(fmt::format("Minecraft {} doesn't exist.", wanted)));
  if (!core::is_secure_url(entry->url))
    return core::fail(core::CoreError::invalid_data(entry->url, "not an https URL"));
  auto document = VARU_TRY(
      name_fetch(core::get_cached<VersionJson>(http, entry->url, core::Freshness::forever(), read_version_json),
                 fmt::format("the details of Minecraft {}", wanted)));
  // `downloads.server` isn't checked, so a caller that needs the vanilla jar has to test it first.
  return std::pair{wanted, std::move(document)};
}

core::Result<FabricServerJar> find_fabric_server(const core::Http& http, std::string_view mojang_meta_base,
                                                 std::string_view fabric_meta_base,
                                                 const std::optional<std::string>& version) {
  // Running the vanilla lookup first settles the default release and rejects ids Mojang doesn't
  // list before Fabric is asked. It also supplies the Java version, which the Fabric lists read
  // here don't carry.
  auto [id, document] = VARU_TRY(find_vanilla_server(http, mojang_meta_base, version));
  const std::string loaders_url = fmt::format("{}/versions/loader/{}", fabric_meta_base, url_segment(id));
  auto loaders = VARU_TRY(name_fetch(core::get_cached<std::vector<FabricLoaderEntry>>(
                                         http, loaders_url, core::Freshness::max_age(kFabricFreshSecs), read_fabric_loaders),
                                     fmt::format("the Fabric loaders for Minecraft {}", id)));
  // This check is what makes the dereference of pick_stable's result below valid, since it returns
  // nothing just for an empty list.
  if (loaders.empty())
    return core::fail(version_not_found(fmt::format("Fabric doesn't support Minecraft {} yet.", id)));
  std::vector<FabricVersion> loader_versions;
  loader_versions.reserve(loaders.size());
  // Unwraps the entries so that one pick_stable serves loaders and installers alike. `loaders`
  // holds moved-from values afterwards.
  for (auto& l : loaders) loader_versions.push_back(std::move(l.loader));
  std::string loader = *pick_stable(loader_versions);

  const std::string installers_url = fmt::format("{}/versions/installer", fabric_meta_base);
  auto installers = VARU_TRY(name_fetch(core::get_cached<std::vector<FabricVersion>>(
                                            http, installers_url, core::Freshness::max_age(kFabricFreshSecs),
                                            read_fabric_versions),
                                        "the list of Fabric installers"));
  auto installer = pick_stable(installers);
  // The installer list isn't tied to a game version, so an empty one is reported as a missing
  // installer rather than a missing version.
  if (!installer) return core::fail(core::CoreError::not_found("Fabric's installer"));

  FabricServerJar jar;
  // The URL is composed, not requested, so a combination that Fabric can't serve shows up at
  // download time. All three versions are encoded as single segments, the two chosen from Fabric's
  // lists included.
  jar.url = fmt::format("{}/versions/loader/{}/{}/{}/server/jar", fabric_meta_base, url_segment(id),
                        url_segment(loader), url_segment(*installer));
  jar.file_name = fmt::format("fabric-server-mc.{}-loader.{}-launcher.{}.jar", id, loader, *installer);
  jar.build = fmt::format("loader {}, installer {}", loader, *installer);
  if (document.java_version) jar.java_major = document.java_version->major_version;
  // The moves come last because the URL, file name and build text above still read these strings.
  jar.version = std::move(id);
  jar.loader = std::move(loader);
  jar.installer = std::move(*installer);
  return jar;
}

}  // namespace varu::dev::sources
