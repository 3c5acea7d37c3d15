/*
 * Hands the core writer's canonical text straight to `JsonText`, with no check between.
 */
#include "game/meta/json_text_read.h"

#include "core/json/writer.h"

namespace varu::game {

core::json::Read<JsonText> read_json_text(const core::json::Value& v) {
  return JsonText::from_canonical(core::json::write_canonical(v));
}

}  // namespace varu::game
