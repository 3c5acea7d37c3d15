// A game state for tests of this folder: a data folder, a busy set and the
// clean-up setting, without the rest of the game.
#pragma once

#include <filesystem>
#include <set>
#include <map>
#include <string>

#include <zip.h>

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

// Writes a ZIP archive holding `entries` (name to bytes); false on failure.
inline bool write_jar(const std::filesystem::path& path, const std::map<std::string, std::string>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(z, name.c_str(), s, 0) < 0) {
      zip_source_free(s);
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

}  // namespace varu::game::testing
