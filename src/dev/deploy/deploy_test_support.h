// Jars for the deploy's tests: a plugin (plugin.yml with its name and the
// plugins it requires), a Fabric mod (fabric.mod.json with its id), or one
// that is both, with a chosen modification time.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/zip_test_support.h"

namespace varu::dev::deploy_testing {

inline void set_mtime(const std::filesystem::path& path, std::int64_t secs) {
  const timeval times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ::lutimes(path.c_str(), times);
}

// A plugin jar; `padding` bytes make it larger.
inline std::filesystem::path plugin_jar(const std::filesystem::path& path, const std::string& name,
                                        const std::vector<std::string>& depends = {}, std::size_t padding = 0,
                                        const std::string& extra = "") {
  std::filesystem::create_directories(path.parent_path());
  std::string yml = "name: " + name + "\nversion: '1.0'\nmain: dev.example.Main\n";
  if (!depends.empty()) {
    yml += "depend: [";
    for (std::size_t i = 0; i < depends.size(); ++i) yml += (i ? ", " : "") + depends[i];
    yml += "]\n";
  }
  game::testing::write_zip(path, {{"plugin.yml", yml}, {"pad.txt", std::string(padding, 'x') + extra, false}});
  return path;
}

inline std::filesystem::path fabric_jar(const std::filesystem::path& path, const std::string& id,
                                        const std::string& extra = "") {
  std::filesystem::create_directories(path.parent_path());
  game::testing::write_zip(path, {{"fabric.mod.json", R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": "1"})"},
                                  {"extra.txt", extra}});
  return path;
}

}  // namespace varu::dev::deploy_testing
