/*
 * Builds archives in memory and publishes them on a loopback HTTP server in the shape of the
 * Adoptium release query. Publishing routes the archive's bytes at a path of its own, hashes them,
 * and rebuilds the JSON list for that major version from the assets kept so far. The query's
 * answer is therefore fixed at publish time and not worked out per request.
 */
#include "tests/support/fake_adoptium.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/sha.h>
#include <zip.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace varu::testing {

// Two digits a byte, leading zero kept, so the 32-byte digest gives 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  for (unsigned char c : md) out += fmt::format("{:02x}", c);
  return out;
}

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // The whole compressed archive has to fit in these 4 MiB, as the memory writer doesn't grow the
  // buffer.
  std::vector<char> buf(1 << 22);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // The size goes in the header, so it must be set before the header is written.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.link.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        // A hard link is a regular entry that names another path and carries no content of its
        // own.
        archive_entry_set_hardlink(en, e.link.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == ArchiveEntry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing flushes the end of the gzip stream, so `used` is complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::string make_zip(const std::vector<ArchiveEntry>& entries) {
  auto path = std::filesystem::temp_directory_path() / fmt::format("varu-zip-{}-{}.zip", ::getpid(), entries.size());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    if (e.kind == ArchiveEntry::Kind::Dir) {
      zip_dir_add(z, e.path.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip keeps a pointer to the content and reads it in zip_close, so `entries` must stay
    // unchanged until then.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.path.c_str(), src, ZIP_FL_ENC_UTF_8);
    // The Unix mode sits in the upper 16 bits: 0100000 marks a regular file, so mode 0644 gives
    // 0100644, stored as 0x81A40000.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (0100000u | e.mode) << 16);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  return ss.str();
}

std::string FakeAdoptium::query_path(std::uint32_t major) const {
  return fmt::format("/v3/assets/latest/{}/hotspot", major);
}

PublishedArchive FakeAdoptium::publish(std::uint32_t major, const std::string& release_name,
                                       const std::string& archive, const std::string& package_name,
                                       std::optional<std::string> checksum_as_sent) {
  // The counter keeps two archives of the same package name apart: /files/1/x.zip, then
  // /files/2/x.zip.
  std::string path = fmt::format("/files/{}/{}", ++published_, package_name);
  server_.route(path, Reply{.body = archive});
  PublishedArchive out{server_.url(path), sha256_hex(archive)};
  // `checksum_as_sent` changes the JSON alone; the caller still gets the real hash back.
  nlohmann::ordered_json asset = {
      {"binary",
       {{"architecture", "x64"},
        {"image_type", "jre"},
        {"package",
         {{"checksum", checksum_as_sent.value_or(out.checksum)},
          {"link", out.url},
          {"name", package_name},
          {"size", archive.size()}}}}},
      {"release_name", release_name},
      {"vendor", "eclipse"}};
  // Newest first: publishing A and then B for one major answers [B,A].
  assets_.insert(assets_.begin(), {major, asset.dump()});
  std::string body = "[";
  for (const auto& [m, a] : assets_) {
    if (m != major) continue;
    if (body.size() > 1) body += ",";
    body += a;
  }
  body += "]";
  server_.route(query_path(major), Reply{.body = body, .content_type = "application/json"});
  return out;
}

// `assets_` is left as it was, so a later publish for this major routes the full list at the same
// path again.
void FakeAdoptium::serve_raw(std::uint32_t major, Reply reply) { server_.route(query_path(major), std::move(reply)); }

}  // namespace varu::testing
