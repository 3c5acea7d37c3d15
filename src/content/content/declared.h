// What a mod jar declares about itself and other mods: the ids it answers
// to, and what it depends on, breaks or conflicts with. One record for the
// whole system, stored in `content.json` and in the declaration cache in the
// same compact JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/record.h"

namespace varu::content {

// One id a jar answers to, with the version it gives for it.
struct ModVersion {
  std::string id;
  std::optional<std::string> version;
  bool operator==(const ModVersion&) const = default;
};

// A relation to another mod: its id and the version predicates, any one of
// which may hold (empty: every version).
struct Relation {
  std::string id;
  std::vector<std::string> versions;
  bool operator==(const Relation&) const = default;
};

struct Declared {
  std::vector<ModVersion> mods;  // own id first, then provided ids, then nested jars' mods
  std::vector<Relation> depends;
  std::vector<Relation> breaks;
  std::vector<Relation> conflicts;
  bool operator==(const Declared&) const = default;
};

// Appends (id, version) unless the id is empty or an equal entry is there.
void declared_add_mod(std::vector<ModVersion>& mods, std::string id, std::optional<std::string> version);

// The JSON readers: missing lists are empty, other keys are skipped, a key
// given twice is an error; "id" is required, a null "version" is absent.
core::json::Read<Declared> declared_relations_read(const core::json::Value& v);
core::json::Read<ModVersion> read_mod_version(const core::json::Value& v);
core::json::Read<Relation> read_relation(const core::json::Value& v);

// The JSON form: "mods" always, "depends", "breaks", "conflicts" only when
// not empty; "version" only when present, "versions" only when not empty.
nlohmann::ordered_json declared_json(const Declared& d);

// The current declaration format, in `content.json` and in the cache.
inline constexpr std::uint32_t kDeclarationFormat = 2;

}  // namespace varu::content

namespace varu::core::json {
template <class T>
struct Writer;  // record_fields.h

template <>
struct Reader<content::ModVersion> {
  static Read<content::ModVersion> read(const Value& v) { return content::read_mod_version(v); }
};
template <>
struct Reader<content::Relation> {
  static Read<content::Relation> read(const Value& v) { return content::read_relation(v); }
};
template <>
struct Reader<content::Declared> {
  static Read<content::Declared> read(const Value& v) { return content::declared_relations_read(v); }
};
// The JSON forms above, for the records that hold them.
template <>
struct Writer<content::ModVersion> {
  static nlohmann::ordered_json write(const content::ModVersion& m);
};
template <>
struct Writer<content::Relation> {
  static nlohmann::ordered_json write(const content::Relation& r);
};
template <>
struct Writer<content::Declared> {
  static nlohmann::ordered_json write(const content::Declared& d);
};
}  // namespace varu::core::json
