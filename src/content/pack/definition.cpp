/*
 * Turns pack JSON into checked PackDefinition values and picks which optimized pack applies. Both
 * overloads of read_pack_definition() end in one path: the record readers fill the structs, then
 * check_definition() tests what the readers don't. The built-in text takes that path once, and a
 * fault there ends the process; a manifest entry takes it inside a memo keyed by its text, and a
 * fault there falls back to the built-in pack.
 */
#include "content/pack/definition.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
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

// Shared by the three record readers, so an unknown key is skipped and a repeated one refused at
// the level of the definition, a set and a mod alike.
constexpr json::RecordRules rules(std::string_view name) {
  return {.name = name, .repeated = json::RepeatedFields::Refuse, .unknown = json::UnknownFields::Skip,
          .positional = false};
}

bool is_project_id(std::string_view id) {
  if (id.size() != 8) return false;
  for (char c : id)
    if (!base::is_ascii_alnum(c)) return false;
  return true;
}

std::optional<std::string> check_definition(const PackDefinition& pack) {
  if (pack.loader != "fabric") return fmt::format("loader \"{}\" (managed packs are Fabric)", pack.loader);
  if (pack.sets.empty()) return "no sets";
  for (const PackSet& set : pack.sets) {
    if (set.minecraft.empty() || set.mods.empty()) return "a set without Minecraft ranges or mods";
    // One `seen` per set: the same project may stand in two sets, as Sodium does in the built-in
    // pack. The views point into `pack`, which outlives them.
    std::set<std::string_view> seen;
    for (const PackMod& mod : set.mods) {
      if (!is_project_id(mod.project_id))
        return fmt::format("{}: \"{}\" isn't a Modrinth project id", mod.slug, mod.project_id);
      if (!seen.insert(mod.project_id).second) return fmt::format("{} twice in a set", mod.slug);
    }
  }
  return std::nullopt;
}

[[noreturn]] void builtin_broken(std::string_view document, const std::string& why) {
  core::log::error(kTarget, "the built-in {} doesn't read: {}", document, why);
  std::abort();
}

ManifestEntryMemo<PackDefinition>& memo() {
  static ManifestEntryMemo<PackDefinition> table;
  return table;
}

}  // namespace

}  // namespace varu::content

namespace varu::core::json {

// The specialisations for PackMod and PackSet stand before read_pack_definition() because a
// specialisation must be declared before a use that would instantiate it.
template <>
struct Reader<content::PackMod> {
  static Read<content::PackMod> read(const Value& v) {
    content::PackMod m;
    VARU_TRY_VOID(read_record(v, content::rules("PackMod"),
                              {required("projectId", m.project_id), required("slug", m.slug),
                               required("title", m.title), required("why", m.why)}));
    return m;
  }
};

template <>
struct Reader<content::PackSet> {
  static Read<content::PackSet> read(const Value& v) {
    content::PackSet s;
    VARU_TRY_VOID(read_record(v, content::rules("PackSet"),
                              {required("minecraft", s.minecraft), required("mods", s.mods)}));
    return s;
  }
};

}  // namespace varu::core::json

namespace varu::content {

core::TextResult<PackDefinition> read_pack_definition(const json::Value& value) {
  PackDefinition pack;
  auto read = json::read_record(value, rules("PackDefinition"),
                                {json::required("id", pack.id), json::required("name", pack.name),
                                 json::required("revision", pack.revision), json::required("loader", pack.loader),
                                 json::required("sets", pack.sets)});
  if (!read) return std::unexpected(read.error().detail());
  if (auto fault = check_definition(pack)) return std::unexpected(std::move(*fault));
  return pack;
}

// An ordered_json object holds a key once, so a repeated key can be refused only through the other
// overload, given a document parsed from text.
core::TextResult<PackDefinition> read_pack_definition(const nlohmann::ordered_json& value) {
  const auto doc = json::Document::from_json(value);
  return read_pack_definition(doc.root());
}

const PackDefinition& builtin_pack_definition() {
  static const PackDefinition pack = [] {
    auto doc = json::Document::parse(builtin_optimized_pack_text());
    if (!doc) builtin_broken("varu-optimized.json", doc.error().text());
    auto read = read_pack_definition(doc->root());
    if (!read) builtin_broken("varu-optimized.json", read.error());
    return std::move(*read);
  }();
  return pack;
}

const PackDefinition& optimized_pack_definition(const core::security::ContentManifest* manifest) {
  const PackDefinition& builtin = builtin_pack_definition();
  // A null manifest, a missing or non-object `packs` and a missing entry give the built-in pack
  // without a log line.
  if (manifest == nullptr || !manifest->packs || !manifest->packs->is_object()) return builtin;
  const auto entry = manifest->packs->find(kOptimizedPackId);
  if (entry == manifest->packs->end()) return builtin;
  const auto got = memo().look_up(entry->dump(), kTarget, [&]() -> core::TextResult<PackDefinition> {
    auto pack = read_pack_definition(*entry);
    // A wrong id is returned as a failed read, so the memo reports it like an entry that doesn't
    // read.
    if (pack && pack->id != kOptimizedPackId) return std::unexpected(fmt::format("its id is {}", pack->id));
    return pack;
  });
  if (!got) return builtin;
  // An equal revision is enough: against the built-in 3, a manifest's 3 wins and its 2 loses. The
  // test is outside the memo, so it runs again for a text already read.
  if ((*got)->revision >= builtin.revision) return **got;
  core::log::debug(kTarget, "{}: the manifest's revision {} is older than the bundled {}: bundled used",
                   kOptimizedPackId, (*got)->revision, builtin.revision);
  return builtin;
}

const PackDefinition& optimized_pack_definition_2() {
  // The result refers to the built-in pack or a memoised one, not to the manifest's JSON, so it
  // outlives this local.
  const auto manifest = core::security::content_manifest_current();
  return optimized_pack_definition(manifest.get());
}

}  // namespace varu::content
