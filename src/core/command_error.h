// The user-facing form of an error: a stable code, an English sentence, named
// params and an optional technical detail, and the CommandError record that
// every command, the control endpoint and the dev host answer with.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::core {

struct CommandError {
  std::string code;
  Params params;
  std::string message;
  std::optional<std::string> detail;
  bool operator==(const CommandError&) const = default;
};

std::string error_code(const CoreError& e);
std::string error_user_message(const CoreError& e);
Params error_params(const CoreError& e);
std::optional<std::string> error_detail(const CoreError& e);

// The server part of a URL as messages name it; "The server" when empty.
std::string url_host_for_message(std::string_view url);

CommandError command_error_from_core(const CoreError& e);

// Sets a Text param on an Area error (in place when the name exists, else
// appended); any other error comes back unchanged.
CoreError error_with_param(CoreError e, std::string_view name, std::string_view value);

// {code, params (only when not empty), message, detail (only when present)}.
nlohmann::ordered_json command_error_json(const CommandError& e);
nlohmann::ordered_json params_json(const Params& params);

}  // namespace varu::core
