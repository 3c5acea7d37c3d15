/*
 * Turns the text of mmc-pack.json and instgroups.json into records that own their data. Both text
 * readers go through one parse helper, which hands the root value to a lambda; the lambda fills a
 * local record through field bindings and returns it. The two Reader specializations serve the
 * nested elements of `components` and `cachedRequires`. An error at any depth is passed up at
 * once, so a caller gets a whole record or none.
 */
#include "content/import/records.h"

#include <utility>

#include "core/json/record.h"

namespace varu::content {

namespace json = core::json;

namespace {

// Records are objects only: the array form of the record reader is off.
json::RecordRules rules(std::string_view name) { return {.name = name, .positional = false}; }

// The whole text as one value read by `reader`; errors keep their position.
template <class T, class F>
json::Read<T> read_text(std::string_view text, F&& reader) {
  // `doc` ends with this call, so what `reader` returns must not point into it; the records here
  // hold strings and vectors of their own.
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return reader(doc->root());
}

}  // namespace

}  // namespace varu::content

namespace varu::core::json {

// Stands before the component's reader, which needs it for the elements of `cachedRequires`: a
// specialization must be declared before its first use.
template <>
struct Reader<content::MmcRequirement> {
  static Read<content::MmcRequirement> read(const Value& v) {
    content::MmcRequirement r;
    VARU_TRY_VOID(read_record(v, {.name = "Requirement", .positional = false},
                              {field("uid", r.uid), field("suggests", r.suggests)}));
    return r;
  }
};

template <>
struct Reader<content::MmcComponent> {
  static Read<content::MmcComponent> read(const Value& v) {
    content::MmcComponent c;
    // An optional takes null as well as a missing field. `"cachedRequires": null` leaves it empty
    // and the component keeps its empty vector, while `disabled`, bound to a plain bool, gives an
    // error on null.
    std::optional<std::vector<content::MmcRequirement>> requires_;
    VARU_TRY_VOID(read_record(v, {.name = "Component", .positional = false},
                              {field("uid", c.uid), field("version", c.version), field("cachedRequires", requires_),
                               field("disabled", c.disabled)}));
    if (requires_) c.cached_requires = std::move(*requires_);
    return c;
  }
};

}  // namespace varu::core::json

namespace varu::content {

json::Read<MmcPack> read_mmc_pack(std::string_view text) {
  return read_text<MmcPack>(text, [](const json::Value& v) -> json::Read<MmcPack> {
    MmcPack pack;
    // Only `formatVersion` is required; `{"formatVersion": 1}` is a pack without components.
    VARU_TRY_VOID(json::read_record(
        v, rules("MmcPack"),
        {json::required("formatVersion", pack.format_version), json::field("components", pack.components)}));
    return pack;
  });
}

json::Read<InstanceGroups> read_instance_groups(const json::Value& groups) {
  auto members = groups.members();
  if (!members) return std::unexpected(std::move(members).error());
  InstanceGroups out;
  for (const json::Member m : *members) {
    std::vector<std::string> instances;
    VARU_TRY_VOID(json::read_record(m.value(), rules("Group"), {json::field("instances", instances)}));
    // Assigning, where a plain insert would keep the first entry: with "A" holding x and y and a
    // later "A" holding z, the result for "A" is z alone.
    out.insert_or_assign(std::string(m.key), std::move(instances));
  }
  return out;
}

json::Read<InstanceGroups> read_instgroups(std::string_view text) {
  return read_text<InstanceGroups>(text, [](const json::Value& v) -> json::Read<InstanceGroups> {
    InstanceGroups out;
    VARU_TRY_VOID(
        json::read_record(v, rules("Groups"), {json::custom("groups", [&out](const json::Value& g) -> json::ReadStatus {
                            // VARU_TRY returns from this inner lambda, so an error in a group
                            // first goes to read_record, which hands it on to the outer lambda.
                            out = VARU_TRY(read_instance_groups(g));
                            return {};
                          })}));
    return out;
  });
}

}  // namespace varu::content
