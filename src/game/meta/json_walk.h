// Small helpers over the core JSON reader for the game's outside documents:
// objects read against a table of known keys (unknown keys ignored, a known
// key given twice refused), scalars with their ranges, and errors that name
// the member they concern.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.h"
#include "game/meta/json_text.h"

namespace varu::game::internal {

namespace json = core::json;

// Tracks the member being read so errors can say where they are
// ("libraries[3].downloads.artifact.size").
class Walk {
 public:
  // Appends " (at `path`)" to an error made at the current member.
  json::ReadError here(json::ReadError e) const;
  template <class T>
  json::Read<T> here(json::Read<T> r) const {
    if (!r) return std::unexpected(here(std::move(r).error()));
    return r;
  }

  // `key` is a member key of the document being read: it is kept as a view,
  // so it must outlive the walk.
  void push(std::string_view key) { path_.push_back({key, kNoIndex}); }
  void push_index(std::size_t index) { path_.push_back({{}, index}); }
  void pop() { path_.pop_back(); }

 private:
  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
  struct Segment {
    std::string_view key;
    std::size_t index = kNoIndex;
  };
  std::vector<Segment> path_;
};

// One known key of an object: its reader and whether it must be given.
struct Field {
  std::string_view key;
  std::function<json::ReadStatus(const json::Value&)> read;
  bool required = false;
};

// Reads `v` as an object (`expected` names it in a type error): each member
// whose key is in `fields` goes to its reader; a known key seen twice is
// "duplicate field"; unknown keys are skipped; the first missing required
// key (in table order) is "missing field".
json::ReadStatus read_object(Walk& walk, const json::Value& v, std::string_view expected,
                             std::initializer_list<Field> fields);

json::Read<std::string> read_string(Walk& walk, const json::Value& v);
json::Read<std::uint64_t> read_u64(Walk& walk, const json::Value& v);
json::Read<std::uint32_t> read_u32(Walk& walk, const json::Value& v);
json::Read<bool> read_bool(Walk& walk, const json::Value& v);

// Fields that store one scalar into `out`. `required` fields must be given;
// the optional text treats `null` as absent.
Field text_field(Walk& walk, std::string_view key, std::string& out, bool required = false);
Field optional_text_field(Walk& walk, std::string_view key, std::optional<std::string>& out);
Field u64_field(Walk& walk, std::string_view key, std::uint64_t& out, bool required = false);
Field bool_field(Walk& walk, std::string_view key, bool& out);

// A JSON value as canonical compact text (object keys sorted, a repeated key's
// last value kept).
json::Read<JsonText> read_json_text(Walk& walk, const json::Value& v);
std::string canonical_dump(const nlohmann::ordered_json& value);

}  // namespace varu::game::internal
