// A game state for tests of this folder: a data folder, a busy set and the
// clean-up setting, without the rest of the game.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "game/meta/game_state.h"

namespace varu::game::testing {

class TestState : public MetaState {
 public:
  explicit TestState(std::filesystem::path root) { paths_.root = std::move(root); }
  const core::Paths& paths() const override { return paths_; }
  bool clean_server_packs() const override { return clean; }
  bool is_busy(std::string_view id) const override { return busy.count(std::string(id)) > 0; }
  ProtocolCache& protocol_cache() override { return cache_; }

  bool clean = true;
  std::set<std::string> busy;

 private:
  core::Paths paths_;
  ProtocolCache cache_;
};

}  // namespace varu::game::testing
