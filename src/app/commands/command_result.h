// The end of every command: its value, or a failure that becomes the
// rejection of the front end's call. A failure is either the command's own
// `CommandError` (sent as an object) or a refusal of the dispatcher itself
// (unknown command, bad arguments, missing state), sent as a plain string so
// the front end can tell the two apart by type.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <variant>

#include "core/command_error.h"
#include "core/error.h"

namespace varu::app {

struct Refusal {
  std::string text;
  bool operator==(const Refusal&) const = default;
};

using CommandFailure = std::variant<core::CommandError, Refusal>;
// The success value is JSON text ("null" for bodies that answer nothing)
// that a JSON writer produced: it goes to the page as it is, unchecked.
using CommandOutput = std::expected<std::string, CommandFailure>;

inline CommandOutput answer_null() { return std::string("null"); }
inline std::unexpected<CommandFailure> refuse(std::string text) {
  return std::unexpected<CommandFailure>(Refusal{std::move(text)});
}
inline std::unexpected<CommandFailure> command_failed(const core::CoreError& e) {
  return std::unexpected<CommandFailure>(core::command_error_from_core(e));
}

// A success value written as compact JSON; a value that can't be written (a
// text that isn't UTF-8) answers with the writer's text as a JSON string.
CommandOutput answer_json(const nlohmann::ordered_json& value);

// The value of `result` written by `write`, or its error.
template <class T, class W>
CommandOutput answer_result(const core::Result<T>& result, W&& write) {
  if (!result) return command_failed(result.error());
  return answer_json(write(*result));
}
// Null, or the error.
inline CommandOutput answer_status(const core::Status& status) {
  if (!status) return command_failed(status.error());
  return answer_null();
}

// The error record as a JSON object (code, params, message, detail; params
// and detail only when present), or the JSON library's error when it can't
// be written (a text that isn't UTF-8).
core::Result<nlohmann::ordered_json> write_command_error(const core::CommandError& error);

// What the framework sends back: ok with the value's JSON text, or not ok
// with the rejection's JSON text. A record that can't be written answers
// with a JSON string of the library's error instead, so a command always
// answers.
struct Response {
  bool ok = true;
  std::string json;
  bool operator==(const Response&) const = default;
};
Response command_result_to_response(const CommandOutput& output);

}  // namespace varu::app
