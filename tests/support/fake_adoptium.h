// A loopback fake of the Adoptium API v3's latest-release query, serving
// runtime archives (tar.gz or zip) that the tests build, with their SHA-256.
//
//   varu::testing::FakeAdoptium adoptium;
//   adoptium.publish(21, "jdk-21.0.3+9-jre", make_tar_gz({...}), "OpenJDK21U-jre.tar.gz");
//   // point the code at adoptium.base_url()
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

struct ArchiveEntry {
  std::string path;
  std::string content;
  unsigned mode = 0644;
  enum class Kind { File, Dir, Symlink, Hardlink } kind = Kind::File;
  std::string link;  // target of a link
};

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries);
std::string make_zip(const std::vector<ArchiveEntry>& entries);
std::string sha256_hex(const std::string& bytes);

struct PublishedArchive {
  std::string url;
  std::string checksum;  // lowercase hex SHA-256
};

class FakeAdoptium {
 public:
  FakeAdoptium() = default;
  HttpServer& server() { return server_; }
  // Ends in "/v3", like the real API base.
  std::string base_url() const { return server_.url("/v3"); }
  std::string query_path(std::uint32_t major) const;

  // Serves `archive` and answers the query of `major` with one asset for it
  // (added before the assets already published for that major).
  PublishedArchive publish(std::uint32_t major, const std::string& release_name, const std::string& archive,
                           const std::string& package_name, std::optional<std::string> checksum_as_sent = {});
  // Answers the query of `major` with this body.
  void serve_raw(std::uint32_t major, Reply reply);

 private:
  HttpServer server_;
  std::vector<std::pair<std::uint32_t, std::string>> assets_;  // major, asset JSON
  int published_ = 0;
};

}  // namespace varu::testing
