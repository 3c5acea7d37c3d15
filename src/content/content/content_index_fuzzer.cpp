// Fuzz target: an instance's `content.json`. Loading never fails, and what
// loads can be written out again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "content/content/index.h"

namespace {

// The target's file, removed when the run ends.
struct WorkFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("varu-fuzz-content-" + std::to_string(::getpid()) + ".json");
  ~WorkFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkFile work;
  const std::filesystem::path& file = work.path;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto index = varu::content::load_content_index(file);
  if (index.files.empty()) return 0;
  (void)varu::content::content_index_text(index, file);
  return 0;
}
