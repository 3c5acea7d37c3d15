/*
 * Turns a tool call's arguments into plain optionals by asking one lenient reader for the wanted
 * kind and dropping its failures. A value of the wrong kind therefore looks the same as a missing
 * one, and only `req_str` and `unknown_word` produce errors.
 */
#include "dev/mcp_tools/tool_args.h"

#include <fmt/format.h>

#include <utility>

namespace varu::dev {

namespace json = core::json;

ToolArgs::ToolArgs(const json::Params& arguments) : reader_(arguments, json::ParamForm::Lenient) {}

std::optional<std::string> ToolArgs::opt_str(std::string_view key) const {
  // Two layers: the outer result fails on a value that can't be read, the inner optional is empty
  // when there is none. The outer one must be tested first, since a failed result has no optional
  // to look into.
  auto read = reader_.optional<json::TrimmedText>(key);
  if (!read || !*read) return std::nullopt;
  return std::move((*read)->text);
}

core::Result<std::string> ToolArgs::req_str(std::string_view key) const {
  auto text = opt_str(key);
  // A number under the key gets this same error, as `opt_str` has already dropped it.
  if (!text) return core::fail(json::param_required(key));
  return std::move(*text);
}

std::optional<std::uint64_t> ToolArgs::opt_u64(std::string_view key) const {
  auto read = reader_.optional<std::uint64_t>(key);
  return read ? *read : std::nullopt;
}

std::optional<bool> ToolArgs::opt_bool(std::string_view key) const {
  auto read = reader_.optional<bool>(key);
  return read ? *read : std::nullopt;
}

std::optional<std::vector<std::string>> ToolArgs::opt_str_list(std::string_view key) const {
  auto read = reader_.optional<json::TextItems>(key);
  if (!read || !*read) return std::nullopt;
  return std::move((*read)->items);
}

std::vector<std::string> ToolArgs::opt_arg_list(std::string_view key) const {
  auto read = reader_.optional<json::ArgItems>(key);
  // Both layers end as an empty list, so unlike with `opt_str_list` a caller can't tell a missing
  // array from an empty one.
  if (!read || !*read) return {};
  return std::move((*read)->items);
}

std::optional<std::string> ToolArgs::opt_str_or_u64(std::string_view key) const {
  auto read = reader_.optional<json::TextOrCount>(key);
  if (!read || !*read) return std::nullopt;
  return std::move((*read)->text);
}

std::optional<json::Value> ToolArgs::value(std::string_view key) const { return reader_.optional_value(key); }

core::CoreError unknown_word(std::string_view key, std::string_view word, std::span<const std::string_view> words) {
  std::string accepted;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word is joined with " or ", the ones before with ", ": three words give "a, b or
    // c", two give "a or b", and a single word stands alone.
    if (i > 0) accepted += i + 1 == words.size() ? " or " : ", ";
    accepted += words[i];
  }
  return core::CoreError::invalid_input(fmt::format("Unknown {} \"{}\": {}.", key, word, accepted));
}

}  // namespace varu::dev
