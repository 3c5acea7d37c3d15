/*
 * Finds a param by its key and words the errors for a missing or misread one; the readers here and
 * in the header go through param_value, so what counts as missing is decided there.
 */
#include "dev/host/params.h"

namespace varu::dev {

std::optional<core::json::Value> param_value(const Params& params, std::string_view key) {
  if (!params || !params->is_object()) return std::nullopt;
  auto value = params->find(key);
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

core::CoreError param_required(std::string_view key) {
  return core::CoreError::invalid_input(fmt::format("`{}` is required.", key));
}

core::CoreError param_invalid(std::string_view key, const core::json::ReadError& error) {
  return core::CoreError::invalid_input(fmt::format("Invalid `{}`: {}.", key, error.message));
}

core::Result<bool> flag_param(const Params& params, std::string_view key) {
  // Absent and false give the same result, but a value that isn't a boolean still fails.
  return VARU_TRY(optional_param<bool>(params, key)).value_or(false);
}

core::Result<core::json::Value> required_value_param(const Params& params, std::string_view key) {
  auto value = param_value(params, key);
  if (!value) return core::fail(param_required(key));
  return *value;
}

}  // namespace varu::dev
