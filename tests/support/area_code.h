// The code an area's error says, for tests that check which refusal came.
#pragma once

#include <string>

#include "core/error.h"

namespace varu::testing {

// The `Area` error's code; empty for any other kind of error.
inline std::string code_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.code : "";
}

}  // namespace varu::testing
