// The bench MCP's own thirty-one tools: each one's name, the description an
// agent reads and the builder of its input schema, in the order tools/list
// gives them. Each schema is made from the tool's list of params (its own
// keys), or for a tool that is a host method, from the method's description.
// Schemas state types, the allowed words and what is required; defaults and
// bounds live in the descriptions and in the tools themselves.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/param_list.h"

namespace varu::dev {

// One argument of a bench tool, as its input schema states it: the key the
// tool reads it by (`ToolArgsOf`), its kind (the schema's JSON type: a text
// or a choice a string, a count an integer, a list of texts an array of
// strings, a value or record an object), the words an agent reads (none when
// empty), whether it must be given, and the values it may take (the words of
// a choice, or integers). A param out of the schema is read all the same.
struct ToolParam {
  std::string_view key;
  core::json::ParamKind kind;
  std::string_view description = {};
  bool required = false;
  std::span<const std::string_view> words = {};
  std::span<const std::int64_t> numbers = {};
  bool in_schema = true;
};

struct BenchTool {
  std::string_view name;
  std::string_view description;
  nlohmann::ordered_json (*input_schema)();
};

inline constexpr std::size_t kBenchToolCount = 31;
extern const std::array<BenchTool, kBenchToolCount> BENCH_TOOLS;

// The thirty-one entries {"description", "inputSchema", "name"}, members in byte
// order, descriptions on one line with single spaces. Built once, at the
// first call: every `tools/list` answers it.
const nlohmann::ordered_json& bench_tool_list();

// Whether `name` is a bench tool's, byte for byte.
bool is_bench_tool(std::string_view name);

// The `server` property twelve tools share.
nlohmann::ordered_json server_property();

// A text with every run of Unicode white space made one space, none at
// either end.
std::string one_line(std::string_view text);

}  // namespace varu::dev
