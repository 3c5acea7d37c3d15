// Reading a host method's params one key at a time. Params that aren't a
// JSON object have no keys; a key holding null counts as missing. A missing
// required key fails with "`{}` is required.", a value of the wrong shape
// with "Invalid `{}`: {}." around the reader's own reason; both are
// `invalid_input`. No JSON type is taken for another.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json/document.h"
#include "core/json/record.h"

namespace varu::dev {

// The call's params: none when the call had no "params" member.
using Params = std::optional<core::json::Value>;

// The value under `key`; none when it is missing or null.
std::optional<core::json::Value> param_value(const Params& params, std::string_view key);

core::CoreError param_required(std::string_view key);
core::CoreError param_invalid(std::string_view key, const core::json::ReadError& error);

template <class T>
core::Result<std::optional<T>> optional_param(const Params& params, std::string_view key) {
  const auto value = param_value(params, key);
  if (!value) return std::optional<T>();
  auto read = core::json::read_as<T>(*value);
  if (!read) return core::fail(param_invalid(key, read.error()));
  return std::optional<T>(std::move(*read));
}

template <class T>
core::Result<T> required_param(const Params& params, std::string_view key) {
  auto read = VARU_TRY(optional_param<T>(params, key));
  if (!read) return core::fail(param_required(key));
  return std::move(*read);
}

// An optional flag, false when absent.
core::Result<bool> flag_param(const Params& params, std::string_view key);

// A required JSON value of any kind (null counts as missing).
core::Result<core::json::Value> required_value_param(const Params& params, std::string_view key);

}  // namespace varu::dev
