// A loop device over an image file for a test, made to be let go by the
// kernel once nothing holds it (LO_FLAGS_AUTOCLEAR): when its descriptor
// here closes and its last mount goes, as a killed test's private mount
// namespace takes its mounts along. No `losetup -d` is needed, nor can a
// killed test leave the device attached.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace varu::testing {

struct LoopDevice {
  base::UniqueFd fd;  // holds the device attached while the test needs it
  std::string path;   // /dev/loopN
};

// Attaches `image` to a free loop device; nothing where loop devices can't be
// had (no /dev/loop-control, not root).
std::optional<LoopDevice> attach_loop(const std::filesystem::path& image);

}  // namespace varu::testing
