// The application's play state: what each started game plays (for presence).
// The map is behind a short mutex of its own, held for one operation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varu::app {

// Where a game plays: nowhere known, a world of its own, or a server.
struct PlayTarget {
  enum class Kind { None, Singleplayer, Server };
  Kind kind = Kind::None;
  std::string host;  // for a server
  bool operator==(const PlayTarget&) const = default;
};

struct PlayInfo {
  std::optional<std::pair<std::string, std::string>> player;  // name and uuid, for a Microsoft account only
  PlayTarget target;
};

class PlayState {
 public:
  void set_play(const std::string& instance_id, PlayInfo info);
  void remove_play(std::string_view instance_id);
  std::optional<PlayInfo> play(std::string_view instance_id) const;

 private:
  mutable std::mutex plays_mutex_;
  std::map<std::string, PlayInfo, std::less<>> plays_;
};

}  // namespace varu::app
