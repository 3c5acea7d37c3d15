/*
 * Turns a JSON list of mods into BoostOverlap records and chooses the list that applies. Both
 * sources pass through the same reader and filter: the manifest's entry by way of a memo keyed by
 * its text, the built-in document once on first use. Failure differs between them: a manifest
 * entry that doesn't read falls back to the built-in list, while a built-in document that doesn't
 * read ends the process.
 */
#include "content/pack/boost_overlaps.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "content/pack/builtin_documents.h"
#include "content/pack/manifest_memo.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/security/content_manifest.h"
#include "core/security/document_store.h"

namespace varu::content {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "varu_content::content::pack";

// Names are compared byte for byte, so "Loading-Screen" is unknown and gets dropped.
constexpr std::array<std::string_view, 6> kFeatures = {"loading-screen", "title-fade", "zip-index",
                                                       "fonts",          "mipmaps",    "pack-download"};

// Lists returned by boost_overlaps are references into what this table holds, so it has to last as
// long as the process.
ManifestEntryMemo<std::vector<BoostOverlap>>& memo() {
  static ManifestEntryMemo<std::vector<BoostOverlap>> table;
  return table;
}

}  // namespace

}  // namespace varu::content

namespace varu::core::json {

// The specialization has to stand in the namespace of Reader and ahead of the first read_as of a
// BoostOverlap list, hence the break in varu::content.
template <>
struct Reader<content::BoostOverlap> {
  static Read<content::BoostOverlap> read(const Value& v) {
    content::BoostOverlap o;
    VARU_TRY_VOID(read_record(v, {.name = "BoostOverlap", .positional = false},
                              {required("projectId", o.project_id), required("slug", o.slug),
                               required("title", o.title), required("features", o.features)}));
    return o;
  }
};

}  // namespace varu::core::json

namespace varu::content {

core::TextResult<std::vector<BoostOverlap>> read_boost_overlaps(const json::Value& value) {
  auto read = json::read_as<std::vector<BoostOverlap>>(value);
  // One malformed entry fails the whole list; only entries that read but don't pass the filter are
  // dropped singly.
  if (!read) return std::unexpected(read.error().detail());
  std::vector<BoostOverlap> kept;
  for (BoostOverlap& entry : *read) {
    std::erase_if(entry.features, [](const std::string& name) {
      return std::find(kFeatures.begin(), kFeatures.end(), name) == kFeatures.end();
    });
    // Checked after the unknown names are gone: ["nothing"] has become empty by now and the entry
    // goes.
    if (entry.features.empty() || entry.project_id.size() != 8) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

core::TextResult<std::vector<BoostOverlap>> read_boost_overlaps(const nlohmann::ordered_json& value) {
  // The records own their strings, so the result outlives this local document.
  const auto doc = json::Document::from_json(value);
  return read_boost_overlaps(doc.root());
}

const std::vector<BoostOverlap>& builtin_boost_overlaps() {
  // The initializer runs once, even when several threads make the first call.
  static const std::vector<BoostOverlap> list = [] {
    // Nothing is left to fall back on here, so each failure is logged and aborts.
    auto fail = [](const std::string& why) {
      core::log::error(kTarget, "the built-in boost-overlaps.json doesn't read: {}", why);
      std::abort();
    };
    auto doc = json::Document::parse(builtin_boost_overlaps_text());
    if (!doc) fail(doc.error().text());
    json::Value mods;
    auto read = json::read_record(doc->root(), {.name = "BoostOverlaps", .positional = false},
                                  {json::custom(
                                      "mods",
                                      [&](const json::Value& v) -> json::ReadStatus {
                                        mods = v;
                                        return {};
                                      },
                                      true)});
    if (!read) fail(read.error().detail());
    auto list = read_boost_overlaps(mods);
    if (!list) fail(list.error());
    return std::move(*list);
  }();
  return list;
}

const std::vector<BoostOverlap>& boost_overlaps(const core::security::ContentManifest* manifest) {
  // An absent or null entry is a normal case and skips the memo, so it causes no warning.
  if (manifest == nullptr || !manifest->boost_overlaps || manifest->boost_overlaps->is_null())
    return builtin_boost_overlaps();
  const nlohmann::ordered_json& entry = *manifest->boost_overlaps;
  // The key is the entry's text, so equal entries in different manifests share one result.
  const auto got = memo().look_up(entry.dump(), kTarget, [&] { return read_boost_overlaps(entry); });
  return got ? **got : builtin_boost_overlaps();
}

nlohmann::ordered_json boost_overlap_json(const BoostOverlap& o) {
  // The ordered type keeps the keys in the order written here, which the front end's answer then
  // shows.
  return {{"projectId", o.project_id}, {"slug", o.slug}, {"title", o.title}, {"features", o.features}};
}

nlohmann::ordered_json content_boost_overlaps() {
  // Held in a local for the whole loop, because boost_overlaps gets only a raw pointer. A null
  // manifest gives the built-in list.
  const auto manifest = core::security::content_manifest_current();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BoostOverlap& o : boost_overlaps(manifest.get())) out.push_back(boost_overlap_json(o));
  return out;
}

}  // namespace varu::content
