/*
 * Reads the version manifest from JSON into the structs of the header, either whole or only its
 * `latest` part. Each JSON object is read by a table that pairs a key with a field to fill or a
 * function to call. An error travels outwards and gains its place on the way: the element's index
 * first, then the position from the root, and last the caller's `context`.
 */
#include "game/meta/manifest.h"

#include "core/json/record.h"

namespace varu::game {
namespace {

namespace json = core::json;
using json::Read;
using json::ReadStatus;
using json::Value;

// Objects only: unknown keys skipped, a repeated key refused.
json::RecordRules record(std::string_view name) { return {.name = name, .positional = false}; }

ReadStatus read_latest(const Value& v, Latest& latest) {
  return json::read_record(v, record("Latest"),
                           {json::field("release", latest.release), json::field("snapshot", latest.snapshot)});
}

// Only `id`, `url` and `sha1` must be present; the other texts stay empty when their key is
// missing.
Read<ManifestEntry> read_entry(const Value& v) {
  ManifestEntry e;
  VARU_TRY_VOID(json::read_record(
      v, record("ManifestEntry"),
      {json::required("id", e.id), json::field("type", e.type), json::required("url", e.url),
       json::field("time", e.time), json::field("releaseTime", e.release_time), json::required("sha1", e.sha1),
       {"complianceLevel", [&](const Value& x) -> ReadStatus {
          // Null counts as absent here, while the plain text fields refuse it. A value such as -1,
          // 1.5 or "1" is an error.
          if (x.is_null()) return {};
          auto n = x.integer<std::uint32_t>();
          if (!n) return std::unexpected(std::move(n).error());
          e.compliance_level = *n;
          return {};
        }}}));
  return e;
}

Read<VersionManifest> read_manifest(const Value& root) {
  VersionManifest m;
  VARU_TRY_VOID(json::located(json::read_record(
      root, record("VersionManifest"),
      {{"latest", [&](const Value& v) { return read_latest(v, m.latest); }},
       {"versions", [&](const Value& v) -> ReadStatus {
          auto items = v.array();
          if (!items) return std::unexpected(std::move(items).error());
          m.versions.reserve(items->size());
          for (std::size_t i = 0; i < items->size(); ++i) {
            auto e = read_entry((*items)[i]);
            // The first bad entry ends the reading, so a manifest is never returned with entries
            // left out.
            if (!e) return std::unexpected(std::move(e.error().in_element(i)));
            m.versions.push_back(std::move(*e));
          }
          return {};
        }}})));
  return m;
}

}  // namespace

core::Result<VersionManifest> read_version_manifest(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, read_manifest);
}

// `versions` is an unknown key to this record, so entries that `read_manifest` would refuse don't
// stop `latest` from being read.
Read<Latest> read_manifest_latest(const Value& root) {
  Latest latest;
  VARU_TRY_VOID(json::located(json::read_record(
      root, record("VersionManifest"), {{"latest", [&](const Value& v) { return read_latest(v, latest); }}})));
  return latest;
}

// The result points into `manifest.versions` and holds only while that vector lives unchanged. It
// is null when no entry matches, and case counts.
const ManifestEntry* find_manifest_entry(const VersionManifest& manifest, std::string_view id) {
  for (const ManifestEntry& e : manifest.versions)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace varu::game
