// Fuzz target: the server-time file, and the server addresses it is keyed
// by. Loading never fails.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "game/server_time/server_time_store.h"

namespace {

// The target's folder, removed when the run ends.
struct WorkDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("varu-fuzz-server-time-" + std::to_string(::getpid()));
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkDir work;
  const std::filesystem::path& dir = work.path;
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "server-time.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bool held = false;
  (void)varu::game::server_time::load_server_time(file, &held);
  (void)varu::game::server_time::normalize_server_key(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
