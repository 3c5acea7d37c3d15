// Reading an outside JSON value into `JsonText`, its canonical compact text.
#pragma once

#include <string>

#include "core/json/document.h"
#include "game/meta/json_text.h"

namespace varu::game {

// `v` as canonical compact text (object keys sorted, a repeated key's last
// value kept).
core::json::Read<JsonText> read_json_text(const core::json::Value& v);

}  // namespace varu::game
