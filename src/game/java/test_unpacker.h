// Tests only: the unpacker the runtime tests hand to `unpack_runtime`, built
// on the loopback fake's LZMA decoder.
#pragma once

#include <span>

#include "game/java/runtime_files.h"
#include "tests/support/fake_mojang_runtime.h"

namespace varu::game::java {

inline core::Status unpack_for_test(std::span<const UnpackEntry> run) {
  for (const auto& e : run) {
    if (auto err = testing::lzma_test_unpack({e.compressed, e.target, e.sha1, e.size, e.executable})) {
      return core::fail(core::CoreError::invalid_data(e.target.string(), *err));
    }
  }
  return {};
}

}  // namespace varu::game::java
