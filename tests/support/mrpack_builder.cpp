/*
 * Gathers an index text and entries in memory, then writes them out as one zip archive. Libzip
 * works out the sizes itself, so an entry that must state another size is first written normally,
 * and its headers are then changed in the finished file. The builder calls return the object for
 * chaining, and writing leaves the gathered entries as they were, so one builder can write several
 * archives.
 */
#include "tests/support/mrpack_builder.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varu::testing {

namespace fs = std::filesystem;

namespace {

// Zip fields are little-endian: the bytes 50 4b 01 02 give 0x02014b50. The unsigned char casts
// keep a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rewrites the uncompressed size of the entry named `name`, in the central
// directory and in its local header.
void patch_stated_size(std::string& bytes, const std::string& name, std::uint32_t size) {
  // A central directory header has 46 fixed bytes with the name right after them, so this bound
  // keeps the fixed field reads inside the buffer.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (le32(bytes, at) != 0x02014b50) continue;
    const std::uint16_t name_len = le16(bytes, at + 28);
    if (at + 46 + name_len > bytes.size() || bytes.compare(at + 46, name_len, name) != 0) continue;
    // Only the size field changes, in place: the compressed size, the checksum and the data stay,
    // no byte moves, and all offsets in the archive remain valid.
    put32(bytes, at + 24, size);
    // Offset 42 holds where the entry's local header starts; that header is 30 bytes before its
    // name and has its own copy of the size at 22.
    const std::uint32_t local = le32(bytes, at + 42);
    if (local + 30 > bytes.size() || le32(bytes, local) != 0x04034b50) throw std::runtime_error("no local header");
    put32(bytes, local + 22, size);
    return;
  }
  throw std::runtime_error("entry not found: " + name);
}

}  // namespace

MrpackBuilder& MrpackBuilder::index(std::string json_text) {
  index_ = std::move(json_text);
  return *this;
}

MrpackBuilder& MrpackBuilder::entry(MrpackEntry e) {
  entries_.push_back(std::move(e));
  return *this;
}

MrpackBuilder& MrpackBuilder::file(std::string name, std::string content) {
  return entry(MrpackEntry{.name = std::move(name), .content = std::move(content)});
}

MrpackBuilder& MrpackBuilder::link(std::string name, std::string target) {
  return entry(MrpackEntry{.name = std::move(name), .content = std::move(target), .symlink = true});
}

const MrpackBuilder& MrpackBuilder::write(const fs::path& path) const {
  fs::create_directories(path.parent_path());
  std::vector<MrpackEntry> all;
  if (index_) all.push_back(MrpackEntry{.name = "modrinth.index.json", .content = *index_});
  all.insert(all.end(), entries_.begin(), entries_.end());
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const MrpackEntry& e : all) {
    // With the last argument 0 libzip neither copies nor frees the content. It reads it in
    // zip_close, so `all` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const zip_int64_t index =
        folder && e.content.empty()
            ? zip_dir_add(z, e.name.c_str(), e.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8)
            : zip_file_add(z, e.name.c_str(), src, (e.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8) | ZIP_FL_OVERWRITE);
    // A successful zip_file_add takes over the source, but zip_dir_add never received it, so it is
    // freed here.
    if (folder && e.content.empty()) zip_source_free(src);
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
    const auto at = static_cast<zip_uint64_t>(index);
    if (!folder) zip_set_file_compression(z, at, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // The Unix mode sits in the upper 16 bits of the attributes: a regular file's 0100644 is
    // 0x81A4 and is stored as 0x81A40000.
    const zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777) : folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  // The contents are compressed and written here, so the size changes below can only come after
  // it.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");

  bool patched = false;
  std::string bytes;
  for (const MrpackEntry& e : all) {
    if (!e.stated_size) continue;
    // The file is read once, and every changed size goes into the same buffer; with no stated size
    // the archive isn't rewritten.
    if (!patched) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      patched = true;
    }
    patch_stated_size(bytes, e.name, *e.stated_size);
  }
  if (patched) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("rewrite failed");
  }
  return *this;
}

}  // namespace varu::testing
