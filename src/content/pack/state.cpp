/*
 * Reads a pack state from its JSON file and writes it back as text of a fixed form. A read takes
 * the file's text through a document reader, with the helpers here filling the sets and the map; a
 * write builds the whole text first and hands it to one atomic write. Sets and maps sort their
 * entries, so a state written back can differ in order from the file it came from.
 */
#include "content/pack/state.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/util/fs.h"

namespace varu::content {

namespace json = core::json;

namespace {

constexpr json::RecordRules kRules{.name = "PackState", .positional = false};

json::ReadStatus read_string_set(const json::Value& value, std::set<std::string>& out) {
  // The whole list is read before `out` is replaced, so an element of the wrong type fails the
  // read and leaves `out` alone.
  auto items = VARU_TRY(json::read_as<std::vector<std::string>>(value));
  out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return {};
}

// The `owned` map: entries in file order into the ordered map, so that a
// project given twice keeps its later entry.
json::ReadStatus pack_owned_read(const json::Value& value, std::map<std::string, Owned>& owned) {
  auto members = VARU_TRY(value.members());
  owned.clear();
  for (const json::Member& m : members) {
    // Fresh for each member, so `"aa": {}` ends with an empty set and takes nothing from the entry
    // before it.
    Owned entry;
    auto read = json::read_record(m.value(), {.name = "Owned", .positional = false},
                                  {json::custom("requiredBy", [&](const json::Value& v) {
                                    return read_string_set(v, entry.required_by);
                                  })});
    if (!read) return std::unexpected(std::move(read.error().in_member(m.key)));
    owned.insert_or_assign(std::string(m.key), std::move(entry));
  }
  return {};
}

}  // namespace

core::Result<PackState> pack_state_read(const std::filesystem::path& path) {
  auto text = VARU_TRY(core::read_file_if_present(path));
  // A missing file ends here; an empty one has a text of length zero, goes on to the parser and is
  // refused.
  if (!text) return PackState{};
  return json::read_document(*text, path.string(), [](const json::Value& v) -> json::Read<PackState> {
    PackState state;
    VARU_TRY_VOID(json::read_record(
        v, kRules,
        {json::field("pack", state.pack),
         json::custom("owned", [&](const json::Value& o) { return pack_owned_read(o, state.owned); }),
         json::custom("declined", [&](const json::Value& d) { return read_string_set(d, state.declined); })}));
    return state;
  });
}

namespace {

// The record's text: all three keys, maps and sets in ascending order, two
// spaces of indent, no newline at the end.
std::string pack_state_text(const PackState& state) {
  // Made an object up front: a default value is null, and a state that owns nothing would be
  // written with null in place of {}.
  nlohmann::ordered_json owned = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : state.owned)
    owned[id] = nlohmann::ordered_json{{"requiredBy", nlohmann::ordered_json(entry.required_by)}};
  const nlohmann::ordered_json doc{{"pack", state.pack},
                                   {"owned", std::move(owned)},
                                   {"declined", nlohmann::ordered_json(state.declined)}};
  return doc.dump(2);
}

}  // namespace

core::Status pack_state_write(const std::filesystem::path& path, const PackState& state) {
  return core::write_atomic(path, pack_state_text(state));
}

}  // namespace varu::content
