// Test packs built at test time: `.mrpack` archives written with libzip from
// an index text and entries of every kind a hostile pack may hold (raw name
// bytes, code page 437 names, backslashes, link entries, folder entries, a
// stated size that lies about what the entry inflates to).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varu::testing {

struct MrpackEntry {
  std::string name;      // raw bytes
  std::string content;   // the target, for a link
  bool symlink = false;  // a Unix link entry
  bool cp437 = false;    // the name is stored without the UTF-8 flag
  bool deflate = true;
  // The uncompressed size the archive states, when it must differ from the
  // content's own.
  std::optional<std::uint32_t> stated_size;
};

class MrpackBuilder {
 public:
  // The text of `modrinth.index.json` (none: no index entry).
  MrpackBuilder& index(std::string json_text);
  MrpackBuilder& entry(MrpackEntry e);
  MrpackBuilder& file(std::string name, std::string content);
  MrpackBuilder& link(std::string name, std::string target);
  // Writes the archive at `path` (parents made); throws std::runtime_error.
  const MrpackBuilder& write(const std::filesystem::path& path) const;

 private:
  std::optional<std::string> index_;
  std::vector<MrpackEntry> entries_;
};

}  // namespace varu::testing
