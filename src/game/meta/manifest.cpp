#include "game/meta/manifest.h"

#include "game/meta/json_walk.h"

namespace varu::game {
namespace {

namespace json = core::json;
using internal::Walk;
using json::Read;
using json::ReadStatus;
using json::Value;

ReadStatus read_latest(Walk& walk, const Value& v, Latest& latest) {
  return internal::read_object(walk, v, "struct Latest",
                               {internal::text_field(walk, "release", latest.release), internal::text_field(walk, "snapshot", latest.snapshot)});
}

Read<ManifestEntry> read_entry(Walk& walk, const Value& v) {
  ManifestEntry e;
  VARU_TRY_VOID(internal::read_object(
      walk, v, "struct ManifestEntry",
      {internal::text_field(walk, "id", e.id, true), internal::text_field(walk, "type", e.type), internal::text_field(walk, "url", e.url, true),
       internal::text_field(walk, "time", e.time), internal::text_field(walk, "releaseTime", e.releaseTime),
       internal::text_field(walk, "sha1", e.sha1, true),
       {"complianceLevel", [&](const Value& x) -> ReadStatus {
          if (x.is_null()) return {};
          auto n = internal::read_u32(walk, x);
          if (!n) return std::unexpected(std::move(n).error());
          e.complianceLevel = *n;
          return {};
        }}}));
  return e;
}

Read<VersionManifest> read_manifest(const Value& root) {
  Walk walk;
  VersionManifest m;
  VARU_TRY_VOID(internal::read_object(
      walk, root, "struct VersionManifest",
      {{"latest", [&](const Value& v) { return read_latest(walk, v, m.latest); }},
       {"versions", [&](const Value& v) -> ReadStatus {
          auto items = walk.here(v.array());
          if (!items) return std::unexpected(std::move(items).error());
          m.versions.reserve(items->size());
          for (std::size_t i = 0; i < items->size(); ++i) {
            walk.push_index(i);
            auto e = read_entry(walk, (*items)[i]);
            walk.pop();
            if (!e) return std::unexpected(std::move(e).error());
            m.versions.push_back(std::move(*e));
          }
          return {};
        }}}));
  return m;
}

}  // namespace

core::Result<VersionManifest> read_version_manifest(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, read_manifest);
}

Read<Latest> read_manifest_latest(const Value& root) {
  Walk walk;
  Latest latest;
  VARU_TRY_VOID(internal::read_object(walk, root, "struct VersionManifest",
                                      {{"latest", [&](const Value& v) { return read_latest(walk, v, latest); }}}));
  return latest;
}

const ManifestEntry* find_manifest_entry(const VersionManifest& manifest, std::string_view id) {
  for (const ManifestEntry& e : manifest.versions)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace varu::game
