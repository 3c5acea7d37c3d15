// The shared pack cache of the test clients, `<dev home>/cache/client-downloads`,
// laid out like a client's `downloads` folder: one folder per server resource
// pack, one file per version named by the lower-case hex SHA-1 of its content.
// Clients' copies are replaced by hard links to the cached file, so a pack is
// stored once however many clients hold it. All of it is blocking file work.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace varu::dev {

// Device and inode of a file, read without following symbolic links.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

struct ServerPackFile {
  FileId id;
  std::string folder;  // the pack folder's name
  std::string name;    // 40 lower-case hex digits
  std::filesystem::path path;
  timespec modified{};  // the epoch when it can't be read
  std::uint64_t size = 0;
};

struct PackScan {
  std::vector<ServerPackFile> packs;
  std::vector<std::filesystem::path> strays;  // other regular files in pack folders
};

// Whether a name is a pack file's: exactly 40 of "0123456789abcdef".
bool is_pack_file_name(std::string_view name);

// Reads `root/<pack folder>/<file>`. Pack folders are directories whose names
// are UTF-8 and don't start with "."; only regular files in them count, the
// rest (deeper entries, links, files directly in the root) is ignored. Both
// lists come in listing order. Never fails: what can't be read is passed over.
PackScan scan_pack_folder(const std::filesystem::path& root);

// Puts `source` at `destination` through a hard link at a random temporary
// name in the destination's folder, renamed over the destination in one step.
// With `allow_copy`, a copy stands in where the link can't be made (another
// file system). The folder is created on the way. Fails with Io.
core::Status place_link(const std::filesystem::path& source, const std::filesystem::path& destination,
                        bool allow_copy);

// Links every cached pack into a client's `downloads` folder, replacing a
// copy of its own; a destination that already is the cached file is left.
// Gives the number of links made. Never fails: a link that can't be made is
// logged at debug level and the client downloads that pack itself.
std::size_t link_cached_packs(const std::filesystem::path& cache, const std::filesystem::path& downloads);

// The entry names of a folder in the order the system lists them, "." and
// ".." left out; nothing when it can't be opened.
std::vector<std::string> folder_entry_names(const std::filesystem::path& dir);

// The file id of a path's own metadata, if it can be read.
std::optional<FileId> file_id_of(const std::filesystem::path& path);

}  // namespace varu::dev
