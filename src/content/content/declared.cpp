#include "content/content/declared.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace varu::content {

namespace json = core::json;

void declared_add_mod(std::vector<ModVersion>& mods, std::string id, std::optional<std::string> version) {
  if (id.empty()) return;
  ModVersion mod{std::move(id), std::move(version)};
  if (std::ranges::find(mods, mod) != mods.end()) return;
  mods.push_back(std::move(mod));
}

json::Read<ModVersion> read_mod_version(const json::Value& v) {
  ModVersion m;
  VARU_TRY_VOID(json::read_record(v, {.name = "ModVersion", .positional = false},
                                  {json::required("id", m.id), json::field("version", m.version)}));
  return m;
}

json::Read<Relation> read_relation(const json::Value& v) {
  Relation r;
  VARU_TRY_VOID(json::read_record(v, {.name = "Relation", .positional = false},
                                  {json::required("id", r.id), json::field("versions", r.versions)}));
  return r;
}

json::Read<Declared> declared_relations_read(const json::Value& v) {
  Declared d;
  VARU_TRY_VOID(json::read_record(v, {.name = "Declared", .positional = false},
                                  {json::field("mods", d.mods), json::field("depends", d.depends),
                                   json::field("breaks", d.breaks), json::field("conflicts", d.conflicts)}));
  return d;
}

namespace {

nlohmann::ordered_json relations_json(const std::vector<Relation>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Relation& r : list) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = r.id;
    if (!r.versions.empty()) o["versions"] = r.versions;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json declared_json(const Declared& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json mods = nlohmann::ordered_json::array();
  for (const ModVersion& m : d.mods) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = m.id;
    if (m.version) o["version"] = *m.version;
    mods.push_back(std::move(o));
  }
  out["mods"] = std::move(mods);
  if (!d.depends.empty()) out["depends"] = relations_json(d.depends);
  if (!d.breaks.empty()) out["breaks"] = relations_json(d.breaks);
  if (!d.conflicts.empty()) out["conflicts"] = relations_json(d.conflicts);
  return out;
}

void declared_for_write(nlohmann::ordered_json& object, const Declared& d) { object["declared"] = declared_json(d); }

void declared_for_format(nlohmann::ordered_json& object, std::uint32_t format) { object["format"] = format; }

}  // namespace varu::content
