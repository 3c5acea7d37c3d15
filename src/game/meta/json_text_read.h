// Reading an outside JSON value into `JsonText`, its canonical compact text.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.h"
#include "game/meta/json_text.h"

namespace varu::game {

// `v` as canonical compact text (object keys sorted, a repeated key's last
// value kept).
core::json::Read<JsonText> read_json_text(const core::json::Value& v);
std::string canonical_dump(const nlohmann::ordered_json& value);

}  // namespace varu::game
