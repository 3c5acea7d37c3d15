/*
 * Turns the bytes of one metadata file into the mods it declares, their relations to other mods
 * and the paths of the jars nested in it. The entry name picks one of three readers: two walk a
 * leniently parsed JSON document, the third a TOML document. The JSON readers skip members of an
 * unexpected type, while the TOML reader gives up on the whole file for one. A reader that finds
 * no mod id returns nothing. Version ranges in TOML files are rewritten as predicates by
 * `declared_maven_range`; the JSON files already hold predicates, which are taken as they are.
 */
#include "content/content/declared_parse.h"

#include <toml++/toml.h>

#include <algorithm>

#include "base/ascii.h"
#include "content/util/lenient_json.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// A Fabric "depends", "breaks" or "conflicts" object: one relation per key,
// in ascending byte order of the keys.
std::vector<Relation> declared_fabric_relations(const std::optional<core::json::Value>& value);

// A Quilt "depends" or "breaks" array.
std::vector<Relation> declared_quilt_relations(const std::optional<core::json::Value>& value);

}  // namespace

namespace json = core::json;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

// A string member, trimmed; nothing when missing, not a string or empty.
std::optional<std::string> trimmed_string(const std::optional<json::Value>& v) {
  auto s = json_string(v);
  if (!s) return std::nullopt;
  std::string t = trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Gives nothing for a value that isn't an object, so callers can look inside array elements
// without checking their type first: a bare string in a Fabric "jars" array is simply passed over.
std::optional<json::Value> member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  return object.find(key);
}

std::optional<ParsedDeclaration> fabric_reading(const json::Value& root) {
  if (!root.is_object()) return std::nullopt;
  auto id = trimmed_string(member(root, "id"));
  // The id is the one member a file must have; without it nothing else in the file is used.
  if (!id) return std::nullopt;
  const std::optional<std::string> version = trimmed_string(member(root, "version"));
  ParsedDeclaration out;
  declared_add_mod(out.declared.mods, *id, version);
  // A provided id is added as a further mod under the version of the mod itself, since the Fabric
  // form is a plain list of names.
  if (auto provides = member(root, "provides"); provides && provides->is_array())
    for (const json::Value& p : json_elements(*provides))
      if (p.is_string()) declared_add_mod(out.declared.mods, *p.string(), version);
  out.declared.depends = declared_fabric_relations(member(root, "depends"));
  out.declared.breaks = declared_fabric_relations(member(root, "breaks"));
  out.declared.conflicts = declared_fabric_relations(member(root, "conflicts"));
  if (auto jars = member(root, "jars"); jars && jars->is_array())
    for (const json::Value& j : json_elements(*jars))
      if (auto file = trimmed_string(member(j, "file"))) out.jars.push_back(std::move(*file));
  return out;
}

std::optional<ParsedDeclaration> quilt_reading(const json::Value& root) {
  auto ql = member(root, "quilt_loader");
  // An empty "quilt_loader" object counts as a missing one.
  if (!ql || !ql->is_object() || ql->size() == 0) return std::nullopt;
  auto id = trimmed_string(member(*ql, "id"));
  if (!id) return std::nullopt;
  const std::optional<std::string> version = trimmed_string(member(*ql, "version"));
  ParsedDeclaration out;
  declared_add_mod(out.declared.mods, *id, version);
  if (auto provides = member(*ql, "provides"); provides && provides->is_array()) {
    for (const json::Value& p : json_elements(*provides)) {
      if (p.is_string()) {
        declared_add_mod(out.declared.mods, *p.string(), version);
      } else if (p.is_object()) {
        auto pid = trimmed_string(member(p, "id"));
        if (!pid) continue;
        auto pversion = trimmed_string(member(p, "version"));
        // An object may carry a version of its own. Without one it takes the mod's version, as a
        // plain string does.
        declared_add_mod(out.declared.mods, *pid, pversion ? pversion : version);
      }
    }
  }
  out.declared.depends = declared_quilt_relations(member(*ql, "depends"));
  out.declared.breaks = declared_quilt_relations(member(*ql, "breaks"));
  if (auto jars = member(*ql, "jars"); jars && jars->is_array())
    for (const json::Value& j : json_elements(*jars))
      if (j.is_string())
        if (std::string t = trimmed(*j.string()); !t.empty()) out.jars.push_back(std::move(t));
  return out;
}

// ---- TOML ----

// Reads a key of an expected type: absent is fine, another type fails the file.
template <class T>
bool toml_get(const toml::table& table, std::string_view key, std::optional<T>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const auto* value = node->as<T>();
  if (value == nullptr) return false;
  out = value->get();
  return true;
}

// One entry of a dependency list as written. An entry may state its strength by `type` or by
// `mandatory`; when both are there, `type` decides and `mandatory` is not looked at.
struct TomlDependency {
  std::optional<std::string> mod_id, type, version_range;
  std::optional<bool> mandatory;
};

// Works in two passes. The first checks types and collects mods and dependency entries, the second
// turns the entries into relations. Bytes that aren't valid UTF-8 or don't parse as TOML give
// nothing.
std::optional<ParsedDeclaration> toml_reading(std::string_view bytes, const std::optional<std::string>& fallback) {
  if (!core::utf8_valid(bytes)) return std::nullopt;
  toml::table doc;
  try {
    doc = toml::parse(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ParsedDeclaration out;
  // The ids as the file writes them, kept to match the keys of the dependency tables in the second
  // pass.
  std::vector<std::string> ids;
  if (const toml::node* mods = doc.get("mods")) {
    const toml::array* list = mods->as_array();
    if (list == nullptr) return std::nullopt;
    for (const toml::node& m : *list) {
      const toml::table* t = m.as_table();
      if (t == nullptr) return std::nullopt;
      std::optional<std::string> id, version;
      if (!toml_get(*t, "modId", id) || !toml_get(*t, "version", version)) return std::nullopt;
      if (!id) continue;
      // A build placeholder such as "${file.jarVersion}" is no version. The fallback replaces the
      // whole text, and when there is no fallback the mod is left without a version.
      if (version && version->find("${") != std::string::npos) version = fallback;
      declared_add_mod(out.declared.mods, *id, version);
      ids.push_back(*id);
    }
  }
  // The whole shape is read before anything is taken, so a wrong type
  // anywhere in it declares nothing.
  std::vector<std::pair<std::string, std::vector<TomlDependency>>> deps;
  if (const toml::node* node = doc.get("dependencies")) {
    const toml::table* table = node->as_table();
    if (table == nullptr) return std::nullopt;
    for (const auto& [key, value] : *table) {
      const toml::array* list = value.as_array();
      if (list == nullptr) return std::nullopt;
      std::vector<TomlDependency> entries;
      for (const toml::node& d : *list) {
        const toml::table* t = d.as_table();
        if (t == nullptr) return std::nullopt;
        TomlDependency dep;
        if (!toml_get(*t, "modId", dep.mod_id) || !toml_get(*t, "mandatory", dep.mandatory) ||
            !toml_get(*t, "type", dep.type) || !toml_get(*t, "versionRange", dep.version_range))
          return std::nullopt;
        entries.push_back(std::move(dep));
      }
      deps.emplace_back(std::string(key.str()), std::move(entries));
    }
  }
  if (out.declared.mods.empty()) return std::nullopt;
  for (const auto& [key, entries] : deps) {
    // Dependencies are listed per mod id. A list whose key is none of this file's own mods is
    // ignored; the comparison is exact, case included.
    if (std::ranges::find(ids, key) == ids.end()) continue;
    for (const TomlDependency& d : entries) {
      if (!d.mod_id) continue;
      // A missing "versionRange" is read as empty text, which gives "*".
      Relation r{*d.mod_id, declared_maven_range(d.version_range.value_or(""))};
      if (d.type) {
        // Mods write the type in either case ("OPTIONAL", "required"), and
        // the loaders take both.
        const std::string type = base::lower_ascii(*d.type);
        if (type == "optional") continue;
        if (type == "incompatible") {
          out.declared.breaks.push_back(std::move(r));
        } else if (type == "discouraged") {
          out.declared.conflicts.push_back(std::move(r));
        } else {
          // "required" lands here, and so does a type with an unknown name: in doubt the entry
          // counts as a dependency.
          out.declared.depends.push_back(std::move(r));
        }
      } else if (d.mandatory.value_or(true)) {
        out.declared.depends.push_back(std::move(r));
      }
    }
  }
  return out;
}

// Whether each dot-separated part is exactly "0": true for "0" and "0.0", false for "", "0.1",
// "00" and "0." (its last part is empty).
bool only_zero_parts(std::string_view bound) {
  if (bound.empty()) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dot = bound.find('.', at);
    const std::string_view part = bound.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part != "0") return false;
    if (dot == std::string_view::npos) return true;
    at = dot + 1;
  }
}

std::vector<Relation> declared_fabric_relations(const std::optional<json::Value>& value) {
  std::vector<Relation> out;
  if (!value || !value->is_object()) return out;
  for (const json::Member m : json_members(*value)) out.push_back(Relation{std::string(m.key), json_text_list(m.value())});
  return out;
}

std::vector<Relation> declared_quilt_relations(const std::optional<json::Value>& value) {
  std::vector<Relation> out;
  if (!value || !value->is_array()) return out;
  for (const json::Value& el : json_elements(*value)) {
    if (el.is_string()) {
      // A plain string names a mod without any version condition, hence the empty list.
      out.push_back(Relation{*el.string(), {}});
      continue;
    }
    if (!el.is_object()) continue;
    // An optional dependency puts no demand on the install, so it makes no relation.
    if (auto optional = member(el, "optional"); optional && optional->is_bool() && *optional->boolean()) continue;
    auto id = trimmed_string(member(el, "id"));
    if (!id) continue;
    // Drops a group prefix up to the first colon: "group:mod" becomes "mod".
    if (const std::size_t colon = id->find(':'); colon != std::string::npos) id = id->substr(colon + 1);
    auto versions = member(el, "versions");
    // Versions given as an object have no form in a flat predicate list. The whole relation is
    // left out, rather than kept with a condition the file doesn't state.
    if (versions && versions->is_object()) continue;
    out.push_back(Relation{*id, json_text_list(versions)});
  }
  return out;
}

}  // namespace

// Walks the text one bracketed interval at a time and adds one predicate for each. "(,1.0],[1.2,)"
// gives "<=1.0" and ">=1.2".
std::vector<std::string> declared_maven_range(std::string_view text) {
  const std::string_view t = core::trim_unicode(text);
  if (!t.starts_with('[') && !t.starts_with('(')) return {"*"};
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < t.size()) {
    const std::size_t close = t.find_first_of(")]", at + 1);
    // An interval that is never closed ends the walk. What was read before it is kept, so "[1.0"
    // alone ends up as "*".
    if (close == std::string_view::npos) break;
    const bool lower_inclusive = t[at] == '[';
    const bool upper_inclusive = t[close] == ']';
    const std::string_view inside = t.substr(at + 1, close - at - 1);
    const std::size_t comma = inside.find(',');
    if (comma == std::string_view::npos) {
      // A single version in brackets is an exact match: "[1.0]" gives "=1.0".
      out.push_back("=" + trimmed(inside));
    } else {
      const std::string lower = trimmed(inside.substr(0, comma));
      const std::string upper = trimmed(inside.substr(comma + 1));
      std::string predicate;
      // An inclusive lower bound of zero excludes nothing, so it is dropped: "[0,)" gives "*" and
      // "[0,2)" gives "<2". An exclusive one still counts: "(0,)" gives ">0".
      if (!lower.empty() && !(lower_inclusive && only_zero_parts(lower)))
        predicate = (lower_inclusive ? ">=" : ">") + lower;
      if (!upper.empty()) {
        if (!predicate.empty()) predicate += ' ';
        predicate += (upper_inclusive ? "<=" : "<") + upper;
      }
      out.push_back(predicate.empty() ? "*" : predicate);
    }
    at = close + 1;
    while (at < t.size() && (t[at] == ',' || t[at] == ' ')) ++at;
  }
  if (out.empty()) out.push_back("*");
  return out;
}

std::optional<ParsedDeclaration> declared_parse_fabric_quilt(std::string_view entry_name, std::string_view bytes,
                                                             const std::optional<std::string>& fallback_version) {
  if (entry_name != "fabric.mod.json" && entry_name != "quilt.mod.json") return toml_reading(bytes, fallback_version);
  auto doc = parse_json_lenient(bytes);
  if (!doc) return std::nullopt;
  return entry_name == "fabric.mod.json" ? fabric_reading(doc->root()) : quilt_reading(doc->root());
}

}  // namespace varu::content
