/*
 * Gets both kinds of document through `get_cached`, which is handed a function to decode the body.
 * They differ in what makes a stored copy good enough: for the manifest it is the caller's
 * freshness rule, for a version document the SHA-1 in its manifest entry. A version document is
 * parsed only after its hash has matched.
 */
#include "game/meta/manifest_fetch.h"

#include <filesystem>

#include "base/ascii.h"
#include "core/util/hash.h"
#include "game/meta/version_json_read.h"

namespace varu::game {

std::string version_manifest_url(const core::Endpoints& endpoints) {
  return endpoints.url(core::Endpoint::MojangMeta, core::kVersionManifestPath);
}

core::Result<VersionManifest> fetch_version_manifest(core::Freshness freshness, const core::Http& http,
                                                     const core::Endpoints& endpoints,
                                                     const core::async::CancelToken* cancel) {
  const std::string url = version_manifest_url(endpoints);
  // The two arguments change places: the cache passes the source first, the reader wants the bytes
  // first.
  core::Decode<VersionManifest> decode = [](std::string_view from, std::string_view body) {
    return read_version_manifest(body, from);
  };
  return core::get_cached(http, url, freshness, decode, cancel);
}

core::Result<VersionJson> fetch_version_json(const core::Http& http, const ManifestEntry& entry,
                                             const core::async::CancelToken* cancel) {
  // Decodes to text and not to a `VersionJson`, because the hash is taken over the document's
  // bytes.
  const core::Decode<std::string> bytes_of = core::decode_json_text;
  auto bytes = VARU_TRY(core::get_cached(http, entry.url, core::Freshness::forever(), bytes_of, cancel));
  std::string actual = core::sha1_hex(bytes);
  if (!base::equal_ignoring_ascii_case(actual, entry.sha1)) {
    // The stored copy is stale: drop the body so the next GET carries no
    // validators and downloads the document whole.
    std::error_code ignored;
    // A failed removal isn't an error of its own, since the hash of the next body decides either
    // way.
    std::filesystem::remove(core::http_cache_path(http, entry.url), ignored);
    bytes = VARU_TRY(core::get_cached(http, entry.url, core::Freshness::revalidate(), bytes_of, cancel));
    actual = core::sha1_hex(bytes);
    if (!base::equal_ignoring_ascii_case(actual, entry.sha1))
      return core::fail(core::CoreError::hash_mismatch(entry.url, entry.sha1, actual));
  }
  return parse_version_json(bytes, entry.url);
}

}  // namespace varu::game
