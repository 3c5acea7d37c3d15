// A loopback fake of Mojang's Java runtime service: the runtime index and
// the file manifests it points to, with every file served plain and, where
// asked, LZMA-compressed ("alone" format), plus links and executable bits.
// Runtimes are built by the tests from a list of files.
//
//   varu::testing::FakeMojangRuntime mojang;
//   auto rt = mojang.publish("linux", "java-runtime-delta", "21.0.3",
//                            {{.path = "bin", .type = "directory"},
//                             {.path = "bin/java", .content = fake_java_script(), .executable = true}});
//   // point the code at mojang.base_url()
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

struct FakeRuntimeFile {
  std::string path;
  std::string type = "file";  // "file", "directory", "link" or anything else
  std::string content;
  bool executable = false;
  bool lzma = true;  // also offer an LZMA download (preferred by the launcher)
  std::optional<std::string> target;  // for links
};

struct PublishedRuntime {
  std::string manifest_url;
  std::string manifest_sha1;
  std::string manifest_body;
};

class FakeMojangRuntime {
 public:
  FakeMojangRuntime();
  HttpServer& server() { return server_; }
  // The base URL to use as Mojang's metadata service.
  std::string base_url() const { return server_.url(); }
  std::string index_path() const;
  // The index as served now (for a metadata service of another fake).
  const std::string& index_json() const { return index_json_; }

  // Adds a runtime (first in its component's list) and serves its manifest
  // and files; the index is served again with it.
  PublishedRuntime publish(const std::string& platform, const std::string& component, const std::string& version_name,
                           const std::vector<FakeRuntimeFile>& files);
  // Serves this body as the index instead (or a status).
  void serve_index(Reply reply);
  // Requests that reached the server for the index or a manifest so far.
  std::size_t index_requests() const;

 private:
  HttpServer server_;
  std::string index_json_;  // platform -> component -> entries, as JSON text
  int published_ = 0;
};

// A Java 21 stand-in over a real JDK 17 (Debian has none newer, and test
// clients use class-data sharing only from Java 19): its property listing
// says 21 (`-XshowSettings:properties`); every other run is the JDK 17's,
// with `-XX:+AutoCreateSharedArchive -XX:SharedArchiveFile=BASE:TOP` turned
// into `-XX:SharedArchiveFile=BASE -XX:ArchiveClassesAtExit=TOP`, which
// JDK 17 knows.
std::string java21_stand_in_script(const std::filesystem::path& jdk17_java);
// The runtime's files for `publish` ("bin", "bin/java"); none without a JDK.
std::optional<std::vector<FakeRuntimeFile>> java21_stand_in_files();

// LZMA "alone" compression, as the service serves its compressed files.
std::string lzma_alone_compress(const std::string& bytes);

}  // namespace varu::testing
