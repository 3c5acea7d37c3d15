// The player's own skin library: `skins/library.json` (the index) and one
// `<id>.png` per skin, the bytes exactly as added. One async lock serialises
// every operation of the process; the index is always replaced whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auth/records.h"
#include "core/async/mutex.h"
#include "core/error.h"

namespace varu::auth::skins {

struct Entry {
  std::string id;
  std::string name;
  SkinVariant variant = SkinVariant::Classic;
  std::string added_at;
  bool operator==(const Entry&) const = default;
};

struct LibraryFile {
  std::uint32_t version = 1;
  std::vector<Entry> skins;
};

struct SkinView {
  std::string id;
  std::string name;
  SkinVariant variant = SkinVariant::Classic;
  std::string added_at;
  std::string data_url;
};

nlohmann::ordered_json skin_view_json(const SkinView& view);

class SkinLibrary {
 public:
  explicit SkinLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  core::async::Mutex<int>& lock() { return lock_; }

 private:
  std::filesystem::path folder_;
  core::async::Mutex<int> lock_{0};
};

// The caller holds the lock for these two.
core::Result<LibraryFile> load_library(SkinLibrary& library);

core::Result<SkinView> add_file(SkinLibrary& library, std::string_view png, std::string_view name,
                                std::optional<SkinVariant> variant);
core::Result<std::vector<SkinView>> list(SkinLibrary& library);
core::Result<SkinView> update(SkinLibrary& library, const std::string& id, const std::optional<std::string>& name,
                              std::optional<SkinVariant> variant);
core::Status remove(SkinLibrary& library, const std::string& id);

// Reads a file offered as a skin: more than 1,048,576 bytes is refused by
// its size first and the read itself stops one byte past the cap, so a FIFO
// or a growing file can't get through either.
core::Result<std::string> read_skin_file(const std::filesystem::path& path);

}  // namespace varu::auth::skins
