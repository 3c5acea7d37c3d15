// Fuzz target: an instance's `content.json`. Loading never fails, and what
// loads can be written out again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/content/index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("varu-fuzz-content-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto index = varu::content::load_content_index(file);
  if (index.files.empty()) return 0;
  (void)varu::content::content_index_text(index, file);
  return 0;
}
