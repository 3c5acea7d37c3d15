// `SkinLibrary`, the managed state of the skin commands: the library's
// folder (`skins` in the data folder) and the slot they load it into.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace varu::app {

struct SkinLibrary {
  std::filesystem::path dir;
  std::mutex mutex;
  std::optional<std::string> loaded;
};

}  // namespace varu::app
