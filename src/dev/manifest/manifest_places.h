// Where in a manifest's text its entries and its problems sit: the line and
// column of each entry of the first document by its path ("a.b[2].c"), the
// entry a validation problem is about, and a load error that names them.
//
// The validation gives only its first problem, without a place; the entry
// it is about is found by taking parts of the document away and validating
// again, level by level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

// A manifest entry: keys and list indices from the top.
using PathSegment = std::variant<std::string, std::size_t>;
using ValuePath = std::vector<PathSegment>;

// "a.b[2].c"; "[0]" for an index at the start.
std::string path_text(const ValuePath& path);

struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
// Path text to where that entry begins in the text (both 1-based); the
// first record of a path wins.
using PositionMap = std::map<std::string, TextPosition>;

// The reader's fault that ended a text: its place (1-based) and its words.
struct TextFault {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool syntax = true;  // else a bound (depth, aliases) was passed
  std::string problem;
};

// Records the positions of the entries of the text's first document, and
// reads the later ones for their syntax only; the fault that ended it,
// if any (what was recorded before it stays).
std::optional<TextFault> read_positions(std::string_view text, PositionMap& map);
PositionMap record_positions(std::string_view text);

// The position of the path's text, else of its nearest recorded parent;
// line 0 and no column when none is recorded.
std::pair<std::uint32_t, std::optional<std::uint32_t>> position_for_path(const PositionMap& map, std::string_view path);

// Without a leading "varu-dev.yml isn't valid: ", then "varu-dev.yml: ",
// and without full stops at the end.
std::string clean_check_message(std::string_view message);

// The entry at `path`, none when the document has none there.
const YamlValue* node_at(const YamlValue& document, const ValuePath& path);
// Takes the entry at `path` away; gives whether something was removed.
bool remove_entry(YamlValue& document, const ValuePath& path);

// The validation's problem as `clean_check_message` words it, none when the
// document validates.
std::optional<std::string> validation_message(const std::filesystem::path& folder, const YamlValue& document);

// The entry `message` (the document's validation problem) is about: the
// child whose removal makes the document valid, else the first whose
// removal changes the problem, level by level; empty for the whole document.
// After `budget` validations it gives the entry found so far.
ValuePath locate_problem(const std::filesystem::path& folder, const YamlValue& document, const std::string& message,
                         std::size_t budget = static_cast<std::size_t>(-1));

// A `dev_manifest_invalid` error of loading `text` with the place of its
// problem in its params, its message and detail as they were: "line" and
// "column" (1-based), "key" (the entry's path, when the problem is about
// one), "problem" (the words after "varu-dev.yml isn't valid: ", or the YAML
// reader's for a syntax error) and, for a value of the wrong type,
// "expected" (the reader's name of the type: "u32", "a string", ...).
// `document` is the text's value tree when it was read (a validation
// problem), null for a syntax error. Any other error, or a problem without
// a known place, comes back as it was; so does a validation problem of a
// text past 256 KiB, and the search for its entry is bounded.
core::CoreError placed_manifest_error(core::CoreError error, std::string_view text, const std::filesystem::path& folder,
                                      const YamlValue* document);

}  // namespace varu::dev
