#include "app/commands/command_call.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/ascii.h"

namespace varu::app {

namespace {

// The field's own name as a sentence starts it: the last member of the path,
// without indices, its camelCase words apart ("memoryMb" → "Memory mb").
std::string field_words(std::string_view path) {
  while (!path.empty() && path.back() == ']') {
    const auto open = path.rfind('[');
    if (open == std::string_view::npos) break;
    path = path.substr(0, open);
  }
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(dot + 1);
  std::string out;
  for (const char c : path) {
    if (base::is_ascii_upper(c) && !out.empty()) {
      out += ' ';
      out += base::to_ascii_lower(c);
    } else {
      out += c;
    }
  }
  if (out.empty()) return "This value";
  out[0] = base::to_ascii_upper(out[0]);
  return out;
}

template <class Int>
std::string whole_number_words() {
  return fmt::format("a whole number from {} to {}", std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
}

// What the field takes, from the form the reader expected ("u32", "a
// string", "`classic` or `slim`"); empty when it names none of those.
std::string form_words(std::string_view expected) {
  static constexpr std::pair<std::string_view, std::string (*)()> kWholeNumbers[] = {
      {"u8", whole_number_words<std::uint8_t>},   {"u16", whole_number_words<std::uint16_t>},
      {"u32", whole_number_words<std::uint32_t>}, {"u64", whole_number_words<std::uint64_t>},
      {"i8", whole_number_words<std::int8_t>},    {"i16", whole_number_words<std::int16_t>},
      {"i32", whole_number_words<std::int32_t>},  {"i64", whole_number_words<std::int64_t>},
  };
  for (const auto& [name, words] : kWholeNumbers)
    if (expected == name) return words();
  if (expected == "f32" || expected == "f64") return "a number";
  if (expected == "a string") return "text";
  if (expected == "a boolean") return "on or off";
  if (expected.starts_with('`') || expected.starts_with("one of `"))
    return fmt::format("one of {}", expected.substr(expected.starts_with('`') ? 0 : 7));
  return {};
}

}  // namespace

Refusal param_refusal(std::string_view command, const core::json::Value& args, std::string_view key,
                      const core::CoreError& reading) {
  // The param readers refuse with "`{key}` is required." or "Invalid `{key}`:
  // {reason}."; the command surface words the same two cases its own way.
  const auto* invalid = reading.get<core::InvalidInputError>();
  const std::string prefix = fmt::format("Invalid `{}`: ", key);
  if (!invalid || !args.find(key) || !invalid->message.starts_with(prefix) || !invalid->message.ends_with('.'))
    return {fmt::format("command {} missing required key {}", command, key)};
  const std::string_view reason =
      std::string_view(invalid->message).substr(prefix.size(), invalid->message.size() - prefix.size() - 1);
  return {fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)};
}

core::CommandError undecodable_field(std::string_view command, std::string_view key,
                                     const core::json::ReadError& error) {
  const std::string field = fmt::format("{}.{}", key, error.member);
  const std::string name = field_words(field);
  const auto at = error.message.rfind(", expected ");
  const std::string form =
      at == std::string::npos ? std::string() : form_words(std::string_view(error.message).substr(at + 11));
  std::string message = form.empty() ? fmt::format("{} has a value the launcher can't take.", name)
                                     : fmt::format("{} must be {}.", name, form);
  return core::CommandError{
      .code = "invalid_argument",
      .params = {{"field", field}, {"command", std::string(command)}},
      .message = std::move(message),
      .detail = fmt::format("invalid args `{}` for command `{}`: {}", key, command, error.detail()),
  };
}

}  // namespace varu::app
