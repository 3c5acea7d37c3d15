/*
 * Reads and writes the declaration records as JSON from one field table per record, so both
 * directions agree on names and omissions. Each table refers to the members of the record it was
 * made for: read() fills them, write() turns them into JSON. The Writer specialisations at the end
 * lead back to the same tables.
 */
#include "content/content/declared.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"

namespace varu::content {

namespace json = core::json;

// Compares id and version together: ("a", "1") and ("a", "2") both stay, a second ("a", "1") is
// dropped. The first entry keeps its place, so the order of the list holds.
void declared_add_mod(std::vector<ModVersion>& mods, std::string id, std::optional<std::string> version) {
  if (id.empty()) return;
  ModVersion mod{std::move(id), std::move(version)};
  if (std::ranges::find(mods, mod) != mods.end()) return;
  mods.push_back(std::move(mod));
}

namespace {

namespace rows = json::rows;

json::RecordRules rules(std::string_view name) { return {.name = name, .positional = false}; }

// Self is deduced as const when writing and non-const when reading, which lets one table serve
// both.
template <class Self>
json::FieldsFor<Self> mod_version_fields(Self& m) {
  return {rows::required("id", m.id), rows::field("version", m.version)};
}

// The predicates left out when there are none.
template <class Self>
json::FieldsFor<Self> relation_fields(Self& r) {
  return {rows::required("id", r.id), rows::field("versions", r.versions, rows::Omit::Default)};
}

// "mods" always, the relation lists only when not empty.
template <class Self>
json::FieldsFor<Self> declared_fields(Self& d) {
  // An empty record is therefore written as {"mods":[]}.
  return {
      rows::field("mods", d.mods),
      rows::field("depends", d.depends, rows::Omit::Default),
      rows::field("breaks", d.breaks, rows::Omit::Default),
      rows::field("conflicts", d.conflicts, rows::Omit::Default),
  };
}

}  // namespace

json::Read<ModVersion> read_mod_version(const json::Value& v) {
  ModVersion m;
  VARU_TRY_VOID(mod_version_fields(m).read(v, rules("ModVersion")));
  return m;
}

json::Read<Relation> read_relation(const json::Value& v) {
  Relation r;
  VARU_TRY_VOID(relation_fields(r).read(v, rules("Relation")));
  return r;
}

json::Read<Declared> declared_relations_read(const json::Value& v) {
  Declared d;
  // An error returns here, so a half-filled record never reaches the caller.
  VARU_TRY_VOID(declared_fields(d).read(v, rules("Declared")));
  return d;
}

nlohmann::ordered_json declared_json(const Declared& d) { return declared_fields(d).write(); }

}  // namespace varu::content

namespace varu::core::json {

// The field tables have internal linkage, so these definitions must stay in the same source file.
ordered_json Writer<content::ModVersion>::write(const content::ModVersion& m) {
  return content::mod_version_fields(m).write();
}
ordered_json Writer<content::Relation>::write(const content::Relation& r) {
  return content::relation_fields(r).write();
}
ordered_json Writer<content::Declared>::write(const content::Declared& d) { return content::declared_json(d); }

}  // namespace varu::core::json
