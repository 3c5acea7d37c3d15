// Who has a server's deploy turn (deploys into one server take turns): told
// to a deploy that waits behind it.
#pragma once

#include <string>

namespace varu::dev {

// The run (empty for a deploy that isn't one), the project, and what
// started it ("manual", "watch"); all empty when not known yet.
struct DeployTurnHolder {
  std::string run_id;
  std::string project_id;
  std::string trigger;
  bool operator==(const DeployTurnHolder&) const = default;
};

}  // namespace varu::dev
