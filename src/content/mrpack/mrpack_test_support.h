// Test helpers for packs: index texts and file entries with real hashes,
// the packs themselves written by `tests/support/mrpack_builder.h`, and the
// standard-library Python reader of `tests/peers/mrpack_reader.py` run on a
// pack.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/util/hash.h"
#include "tests/support/mrpack_builder.h"

namespace varu::content::testing {

inline std::string sha1_hex(std::string_view bytes) {
  return core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, bytes));
}
inline std::string sha512_hex(std::string_view bytes) {
  return core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, bytes));
}

// One `files` entry for `bytes` served at `url`.
inline nlohmann::json pack_file(const std::string& path, std::string_view bytes, const std::string& url) {
  return {{"path", path},
          {"hashes", {{"sha1", sha1_hex(bytes)}, {"sha512", sha512_hex(bytes)}}},
          {"downloads", {url}},
          {"fileSize", bytes.size()}};
}

// An index for Fabric on 1.20.1 with the files given.
inline nlohmann::json pack_index(nlohmann::json files = nlohmann::json::array(), std::string name = "Test Pack") {
  return {{"formatVersion", 1},        {"game", "minecraft"},
          {"versionId", "1.0.0"},      {"name", std::move(name)},
          {"files", std::move(files)}, {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}}};
}

// What one of the standard-library Python scripts in `tests/peers/` prints
// as JSON for the pack; discarded (not JSON) when it fails.
inline nlohmann::ordered_json python_peer(const std::string& script_name, const std::filesystem::path& pack) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  // CTest names the source folder; run by hand, the test binary's place in
  // build/<preset>/ does.
  const std::filesystem::path source =
      root ? std::filesystem::path(root)
           : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  const std::filesystem::path script = source / "tests" / "peers" / script_name;
  const std::string command = "python3 '" + script.string() + "' '" + pack.string() + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return nlohmann::ordered_json::parse(out, nullptr, false);
}

// What the Python reader makes of the pack: {"files", "overrides"}.
inline nlohmann::json python_reading(const std::filesystem::path& pack) {
  return nlohmann::json::parse(python_peer("mrpack_reader.py", pack).dump(), nullptr, false);
}

// A game folder as `find -exec sha256sum` and `stat` would see it: every
// path below `root` (links not followed) with its type, mode and, for a
// file, the SHA-256 of its bytes; for a link, its target.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISDIR(st.st_mode)) {
      what += "dir";
    } else if (S_ISLNK(st.st_mode)) {
      what += "link " + std::filesystem::read_symlink(p, ec).string();
    } else if (S_ISREG(st.st_mode)) {
      auto hash = core::sha256_file_hex(p);
      what += "file " + (hash ? *hash : std::string("unreadable"));
    } else {
      what += "other";
    }
    out[std::filesystem::relative(p, root).generic_string()] = what;
  }
  return out;
}

}  // namespace varu::content::testing
