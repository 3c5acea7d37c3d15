// The account values of one launch. The access token is a secret: it reaches
// only the game's arguments and the lists of values hidden from its output.
#pragma once

#include <optional>
#include <string>

namespace varu::game::launch {

struct LaunchSession {
  std::string name;
  std::string uuid;
  std::string access_token;
  std::string user_type;  // "msa", "legacy", ...
  std::optional<std::string> xuid;
  std::optional<std::string> client_id;
  bool operator==(const LaunchSession&) const = default;
};

}  // namespace varu::game::launch
