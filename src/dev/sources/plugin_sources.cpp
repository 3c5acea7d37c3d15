/*
 * Turns JSON from Modrinth and GitHub into typed records and fetches it through the HTTP cache.
 * The `Reader` specialisations say which fields a record needs, and a nested record is read by its
 * own `Reader`. The two `read_` functions serve both as plain parsers and as the callbacks that
 * `get_cached` uses on a body. `name_fetch` wraps both lookups with words for what was being
 * fetched.
 */
#include "dev/sources/plugin_sources.h"

#include <fmt/format.h>

#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "dev/sources/fetch_name.h"

namespace varu::core::json {

namespace src = varu::dev::sources;

// The specialisations have to stand above the functions that call `read_as`: C++ wants each one
// declared before the first use that would instantiate it.
template <>
struct Reader<src::ModrinthHashes> {
  static Read<src::ModrinthHashes> read(const Value& v) {
    src::ModrinthHashes r;
    // A hash that is absent or null leaves its optional empty and is no error, so {"sha1":null}
    // gives a record without hashes.
    VARU_TRY_VOID(read_record(v, {.name = "ModrinthHashes", .positional = false},
                              {field("sha512", r.sha512), field("sha1", r.sha1)}));
    return r;
  }
};
template <>
struct Reader<src::ModrinthFile> {
  static Read<src::ModrinthFile> read(const Value& v) {
    src::ModrinthFile r;
    // `primary` may be missing and then keeps its default of false; a file without a size fails
    // the whole version list.
    VARU_TRY_VOID(read_record(v, {.name = "ModrinthFile", .positional = false},
                              {required("url", r.url), required("filename", r.filename), field("primary", r.primary),
                               required("size", r.size), required("hashes", r.hashes)}));
    return r;
  }
};
template <>
struct Reader<src::ModrinthVersion> {
  static Read<src::ModrinthVersion> read(const Value& v) {
    src::ModrinthVersion r;
    VARU_TRY_VOID(read_record(v, {.name = "ModrinthVersion", .positional = false},
                              {required("version_number", r.version_number), required("files", r.files)}));
    return r;
  }
};
template <>
struct Reader<src::GithubAsset> {
  static Read<src::GithubAsset> read(const Value& v) {
    src::GithubAsset r;
    VARU_TRY_VOID(read_record(v, {.name = "GithubAsset", .positional = false},
                              {required("name", r.name), required("size", r.size), field("digest", r.digest),
                               required("browser_download_url", r.browser_download_url)}));
    return r;
  }
};
template <>
struct Reader<src::GithubRelease> {
  static Read<src::GithubRelease> read(const Value& v) {
    src::GithubRelease r;
    // A release may also come as an array, ["v2", [...]], whose values fill the fields in the
    // order listed here. Swapping the two entries would break that form.
    VARU_TRY_VOID(read_record(v, {.name = "GithubRelease", .positional = true},
                              {required("tag_name", r.tag_name), required("assets", r.assets)}));
    return r;
  }
};

}  // namespace varu::core::json

namespace varu::dev::sources {

namespace json = core::json;

namespace {
constexpr std::uint64_t kListFreshSecs = 600;
}  // namespace

core::Result<std::vector<ModrinthVersion>> read_modrinth_versions(std::string_view url, std::string_view body) {
  return json::read_document(body, url, json::read_as<std::vector<ModrinthVersion>>);
}

core::Result<GithubRelease> read_github_release(std::string_view url, std::string_view body) {
  return json::read_document(body, url, json::read_as<GithubRelease>);
}

core::Result<std::vector<ModrinthVersion>> find_modrinth_plugin(const core::Http& http, std::string_view url,
                                                                std::string_view project) {
  auto list = name_fetch(core::get_cached<std::vector<ModrinthVersion>>(
                             http, url, core::Freshness::max_age(kListFreshSecs), read_modrinth_versions),
                         fmt::format("the versions of the plugin \"{}\"", project));
  if (!list) {
    // Only a 404 gets the special error; other failures go back as `name_fetch` returned them.
    // This relies on the `NetworkError` still being reachable after that wrapping.
    const auto* n = list.error().get<core::NetworkError>();
    if (n && n->status == 404)
      return core::fail(
          core::CoreError::area("dev_plugin_not_found", fmt::format("Modrinth has no project \"{}\".", project)));
  }
  return list;
}

RemoteFile release_asset_file(const GithubAsset& asset) {
  RemoteFile file{.size = asset.size, .url = asset.browser_download_url, .name = asset.name};
  // The prefix has 7 characters, so "sha256:AB" yields "AB", with its case kept. The match is
  // exact; with another prefix or no digest, `file.digest` stays unset.
  if (asset.digest && asset.digest->starts_with("sha256:"))
    file.digest = ExpectedDigest{ExpectedDigest::Kind::Sha256, asset.digest->substr(7)};
  return file;
}

core::Result<GithubRelease> find_latest_release(const core::Http& http, std::string_view github_base,
                                                std::string_view repo) {
  // The parts are joined as given, so `github_base` should not end in a slash. A 404 is not
  // translated here, unlike in `find_modrinth_plugin`.
  return name_fetch(core::get_cached<GithubRelease>(http, fmt::format("{}/repos/{}/releases/latest", github_base, repo),
                                                    core::Freshness::max_age(kListFreshSecs), read_github_release),
                    fmt::format("the latest release of {}", repo));
}

}  // namespace varu::dev::sources
