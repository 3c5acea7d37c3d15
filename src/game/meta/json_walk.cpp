/*
 * Reads objects against field tables while a `Walk` keeps the path to the member in hand. Field
 * readers capture the walk and their output variables by reference; `read_object` pushes a known
 * key, runs its reader and pops it, so nested reads extend the same path. An error gets its
 * position where it is made and then passes upward unchanged. The canonical text functions at the
 * end turn a whole value into sorted compact JSON.
 */
#include "game/meta/json_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace varu::game::internal {

// Keys are joined by dots and an index follows its array's key directly: the segments `libraries`,
// 3, `downloads` give `libraries[3].downloads`.
json::ReadError Walk::here(json::ReadError e) const {
  if (path_.empty()) return e;
  std::string path;
  for (const Segment& segment : path_) {
    if (segment.index != kNoIndex) {
      path += fmt::format("[{}]", segment.index);
      continue;
    }
    if (!path.empty()) path += '.';
    path += segment.key;
  }
  e.message += " (at `" + path + "`)";
  return e;
}


// Members are stored in document order as they are read, so after a failure `out` variables of
// earlier members are already changed. A required key given as `null` counts as given; its reader
// decides whether `null` will do.
json::ReadStatus read_object(Walk& walk, const json::Value& v, std::string_view expected,
                             std::initializer_list<Field> fields) {
  auto members = v.object(expected);
  if (!members) return std::unexpected(walk.here(std::move(members).error()));
  // Small tables: a bit per field beats a hash set here.
  std::vector<bool> seen_many;
  std::uint64_t seen_few = 0;
  // 64 fields use bits 0 to 63. A 65th would need a shift by 64, which is undefined for this type,
  // so longer tables use the vector.
  const bool few = fields.size() <= 64;
  if (!few) seen_many.assign(fields.size(), false);
  auto seen = [&](std::size_t i) { return few ? ((seen_few >> i) & 1) != 0 : static_cast<bool>(seen_many[i]); };
  for (const json::Member& member : *members) {
    std::size_t i = 0;
    const Field* field = nullptr;
    // The first entry with the key wins, so a table must not list a key twice: the second entry
    // would never be marked as seen.
    for (const Field& f : fields) {
      if (f.key == member.key) {
        field = &f;
        break;
      }
      ++i;
    }
    if (!field) continue;
    // Made before the push, so the path names the enclosing object and the message names the key.
    if (seen(i)) return std::unexpected(walk.here(member.error(fmt::format("duplicate field `{}`", member.key))));
    if (few)
      seen_few |= std::uint64_t{1} << i;
    else
      seen_many[i] = true;
    walk.push(member.key);
    auto status = field->read(member.value());
    // Popped before the status is looked at, so the path is balanced on failure too.
    walk.pop();
    // The reader has already added the path; calling `here` again would append a second one.
    if (!status) return status;
  }
  std::size_t i = 0;
  for (const Field& f : fields) {
    if (f.required && !seen(i)) return std::unexpected(walk.here(v.error_at_end(fmt::format("missing field `{}`", f.key))));
    ++i;
  }
  return {};
}

json::Read<std::string> read_string(Walk& walk, const json::Value& v) { return walk.here(v.string()); }
json::Read<std::uint64_t> read_u64(Walk& walk, const json::Value& v) { return walk.here(v.integer<std::uint64_t>()); }
json::Read<std::uint32_t> read_u32(Walk& walk, const json::Value& v) { return walk.here(v.integer<std::uint32_t>()); }
json::Read<bool> read_bool(Walk& walk, const json::Value& v) { return walk.here(v.boolean()); }

namespace {
// The reader is a template argument so the stored lambda holds only two
// references and needs no allocation of its own.
template <auto Read, class T>
Field store_field(Walk& walk, std::string_view key, T& out, bool required) {
  // The lambda keeps references, so `walk` and `out` must outlive the field. `out` is written only
  // after a successful read and otherwise keeps its earlier value.
  return {key,
          [&walk, &out](const json::Value& v) -> json::ReadStatus {
            auto r = Read(walk, v);
            if (!r) return std::unexpected(std::move(r).error());
            out = std::move(*r);
            return {};
          },
          required};
}
}  // namespace

Field text_field(Walk& walk, std::string_view key, std::string& out, bool required) {
  return store_field<read_string>(walk, key, out, required);
}
Field optional_text_field(Walk& walk, std::string_view key, std::optional<std::string>& out) {
  return {key, [&walk, &out](const json::Value& v) -> json::ReadStatus {
            // `null` leaves `out` as it was; it does not reset a value already there.
            if (v.is_null()) return {};
            auto r = read_string(walk, v);
            if (!r) return std::unexpected(std::move(r).error());
            out = std::move(*r);
            return {};
          }};
}
Field u64_field(Walk& walk, std::string_view key, std::uint64_t& out, bool required) {
  return store_field<read_u64>(walk, key, out, required);
}
Field bool_field(Walk& walk, std::string_view key, bool& out) { return store_field<read_bool>(walk, key, out, false); }

// Texts of values built by callers may hold invalid UTF-8; they are written
// with U+FFFD instead of failing.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

// Recurses through objects and arrays, so `{"b":1,"a":[{"d":3,"c":4}]}` becomes
// `{"a":[{"c":4,"d":3}],"b":1}`. Array order is kept.
std::string canonical_dump(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
    for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>()) members.push_back(&member);
    // Sorts pointers, which spares copying the subtrees. Keys compare by bytes, so "Z" comes
    // before "a".
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      // The key is wrapped as a JSON string so that `dump` quotes and escapes it.
      out += nlohmann::ordered_json(members[i]->first).dump(-1, ' ', false, kReplace);
      out += ':';
      out += canonical_dump(members[i]->second);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      out += canonical_dump(element);
    }
    return out + "]";
  }
  return value.dump(-1, ' ', false, kReplace);
}

json::Read<JsonText> read_json_text(Walk& walk, const json::Value& v) {
  // Repeated keys are settled here, before sorting would lose their document order.
  auto value = v.to_json(json::Duplicates::LastWins);
  if (!value) return std::unexpected(walk.here(std::move(value).error()));
  return JsonText::from_canonical(canonical_dump(*value));
}

}  // namespace varu::game::internal
