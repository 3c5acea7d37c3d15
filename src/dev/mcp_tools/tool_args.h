// A bench tool's arguments, read the lenient way (a value of the wrong kind
// counts as absent) through the tool's own list of params: a key the list
// doesn't hold doesn't build, and what a key reads follows its kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "core/error.h"
#include "core/json/document.h"
#include "core/json/param_list.h"
#include "core/json/params.h"
#include "dev/mcp_tools/bench_tools.h"

namespace varu::dev {

// The lenient readers under a tool's view, each by a key given at the call.
class ToolArgs {
 public:
  explicit ToolArgs(const core::json::Params& arguments);
  // A trimmed string; none when missing, not a string or blank.
  std::optional<std::string> opt_str(std::string_view key) const;
  // As `opt_str`, else "`{key}` is required.".
  core::Result<std::string> req_str(std::string_view key) const;
  // An integer written without fraction or exponent, 0 up to 2^64 - 1.
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  // The string items of an array, as they are; none when not an array.
  std::optional<std::vector<std::string>> opt_str_list(std::string_view key) const;
  // The string items as they are and the integers in decimal; empty when
  // not an array.
  std::vector<std::string> opt_arg_list(std::string_view key) const;
  // A string as it is (empty kept), or a non-negative integer in decimal.
  std::optional<std::string> opt_str_or_u64(std::string_view key) const;
  // Any value under the key but null.
  std::optional<core::json::Value> value(std::string_view key) const;

 private:
  core::json::ParamReader reader_;
};

// "Unknown {key} \"{word}\": a, b or c." (`invalid_input`).
core::CoreError unknown_word(std::string_view key, std::string_view word, std::span<const std::string_view> words);

// A host method's key as the tools spell it: each capital letter of the
// camelCase key becomes "_" and its small letter.
constexpr std::string tool_key(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (base::is_ascii_upper(c)) {
      out.push_back('_');
      out.push_back(base::to_ascii_lower(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace tool_args_internal {

// A key written as a template argument: `args.get<"timeout_s">()`.
template <std::size_t N>
struct Key {
  char text[N] = {};
  consteval Key(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT: built from the literal
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// What the view knows of a param: its kind, whether it must be given, the
// words of a choice.
struct Shape {
  core::json::ParamKind kind;
  bool required = false;
  std::span<const std::string_view> words = {};
};

// Whether `tool` is a host method's `key` in the tools' spelling (`tool_key`),
// compared letter by letter: a std::string isn't usable in a constant
// expression on every compiler the project builds with.
consteval bool spells(std::string_view tool, std::string_view key) {
  std::size_t at = 0;
  const auto next = [&](char c) { return at < tool.size() && tool[at++] == c; };
  for (const char c : key) {
    if (base::is_ascii_upper(c) ? !(next('_') && next(base::to_ascii_lower(c))) : !next(c)) return false;
  }
  return at == tool.size();
}

// The param named `key` in a tool's list, or in a host method's described
// params (by the tools' spelling of its keys); none when it has none.
template <const auto& Params>
consteval std::optional<Shape> find_param(std::string_view key) {
  if constexpr (requires { Params.specs; }) {
    for (const core::json::ParamSpec& spec : Params.specs)
      if (spells(key, spec.key)) return Shape{spec.kind, spec.required, spec.words};
  } else {
    for (const ToolParam& param : Params)
      if (param.key == key) return Shape{param.kind, param.required, param.words};
  }
  return std::nullopt;
}

}  // namespace tool_args_internal

// A tool's arguments as its list of params states them. `get<"key">()`
// reads a text (a choice too) as `opt_str` does, or as `req_str` for one
// that must be given; a count, a flag, a list of texts and a value as
// `opt_u64`, `opt_bool`, `opt_str_list` and `value` do. `get_as` names
// another reading of a listed key; `choice` checks a choice's word.
template <const auto& Params>
class ToolArgsOf {
  template <tool_args_internal::Key K>
  static consteval tool_args_internal::Shape shape() {
    constexpr std::optional<tool_args_internal::Shape> found = tool_args_internal::find_param<Params>(K.view());
    static_assert(found.has_value(), "the key is not among the tool's params");
    return *found;
  }

 public:
  explicit ToolArgsOf(const core::json::Params& arguments) : args_(arguments) {}

  template <tool_args_internal::Key K>
  auto get() const {
    using Kind = core::json::ParamKind;
    constexpr tool_args_internal::Shape param = shape<K>();
    if constexpr (param.kind == Kind::Text || param.kind == Kind::Choice) {
      if constexpr (param.required) return args_.req_str(K.view());
      else return args_.opt_str(K.view());
    } else {
      static_assert(!param.required, "only a text or a choice is read as required");
      if constexpr (param.kind == Kind::Count) return args_.opt_u64(K.view());
      else if constexpr (param.kind == Kind::Flag) return args_.opt_bool(K.view());
      else if constexpr (param.kind == Kind::Texts) return args_.opt_str_list(K.view());
      else {
        static_assert(param.kind == Kind::Value, "a record has no reading of its own");
        return args_.value(K.view());
      }
    }
  }

  // A listed key read another way than its kind states.
  template <tool_args_internal::Key K, class R>
  R get_as(R (ToolArgs::*read)(std::string_view) const) const {
    static_cast<void>(shape<K>());
    return (args_.*read)(K.view());
  }

  // An optional choice's word, trimmed; none when not given, and
  // `unknown_word` for a word not among the choice's.
  template <tool_args_internal::Key K>
  core::Result<std::optional<std::string>> choice() const {
    constexpr tool_args_internal::Shape param = shape<K>();
    static_assert(param.kind == core::json::ParamKind::Choice && !param.required, "not an optional choice");
    std::optional<std::string> word = args_.opt_str(K.view());
    if (word && std::ranges::find(param.words, *word) == param.words.end())
      return core::fail(unknown_word(K.view(), *word, param.words));
    return word;
  }
  // As above, `fallback` when not given.
  template <tool_args_internal::Key K>
  core::Result<std::string> choice(std::string_view fallback) const {
    std::optional<std::string> word = VARU_TRY(choice<K>());
    return word ? std::move(*word) : std::string(fallback);
  }

 private:
  ToolArgs args_;
};

}  // namespace varu::dev
