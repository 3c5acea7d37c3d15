/*
 * Turns a command's outcome into the JSON text that goes back to the page. The JSON library throws
 * on text that isn't UTF-8, so each writer here catches that, or avoids it, and a bad string ends
 * as a rejection.
 */
#include "app/commands/command_result.h"

#include <nlohmann/json.hpp>

#include "core/ignore.h"

namespace varu::app {

core::Result<nlohmann::ordered_json> write_command_error(const core::CommandError& error) {
  nlohmann::ordered_json out = core::command_error_json(error);
  try {
    // Writing is where a bad text shows; try it once here.
    core::ignore(out.dump(), "only whether it throws matters");
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::CoreError::json("command error", e.what()));
  }
  return out;
}

CommandOutput answer_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
}

namespace {

// Invalid bytes are replaced instead of thrown on, so this last resort works for text of any
// encoding.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Response command_result_to_response(const CommandOutput& output) {
  if (output) return {true, *output};
  if (const auto* refusal = std::get_if<Refusal>(&output.error())) return {false, json_string(refusal->text)};
  auto written = write_command_error(std::get<core::CommandError>(output.error()));
  if (!written) {
    const auto* json = written.error().get<core::JsonError>();
    return {false, json_string(json ? json->source.text : written.error().to_string())};
  }
  // The same record was already dumped once in `write_command_error`, so bad text can't make this
  // throw.
  return {false, written->dump()};
}

}  // namespace varu::app
