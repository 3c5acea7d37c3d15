// Test helpers: jars and packs written with libzip, as bytes or files, with
// the entry kinds hostile archives use (symbolic links, big zero runs).
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/zip_test_support.h"

namespace varu::content::testing {

using game::testing::ZipEntry;

struct LinkEntry {
  std::string name;
  std::string target;
};

// Writes the entries (and symbolic-link entries) as an archive at `path`.
inline void write_jar(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const std::vector<LinkEntry>& links = {}) {
  std::filesystem::create_directories(path.parent_path());
  game::testing::write_zip(path, entries);
  if (links.empty()) return;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), 0, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& l : links) {
    zip_source_t* src = zip_source_buffer(z, l.target.data(), l.target.size(), 0);
    const zip_int64_t index = zip_file_add(z, l.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of an archive of `entries` (for nesting), written via `scratch`.
inline std::string jar_bytes(const std::filesystem::path& scratch, const std::vector<ZipEntry>& entries) {
  game::testing::write_zip(scratch, entries);
  std::string bytes = read_bytes(scratch);
  std::filesystem::remove(scratch);
  return bytes;
}

inline std::string fabric_mod_json(const std::string& id, const std::string& version = "1.0",
                                   const std::string& extra = "") {
  return R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + "\"" + extra + "}";
}

}  // namespace varu::content::testing
