// Shared pieces of the download tests: a loopback server, a temp folder, a
// fast-retrying downloader and a detached task to report on.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/download/batch.h"
#include "core/http/factories.h"
#include "core/util/hash.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::core::testing {

// Deterministic bytes of a given length.
inline std::string bytes_of(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline DownloadPolicy fast_policy(std::size_t concurrency = 8) {
  DownloadPolicy p;
  p.base_delay = std::chrono::milliseconds(1);
  p.max_delay = std::chrono::milliseconds(50);
  p.concurrency = concurrency;
  return p;
}

class DownloadTest : public ::testing::Test {
 protected:
  HttpClient client = *http_client_or_error();
  varu::testing::HttpServer server;
  varu::testing::TempDir dir;
  StartedTask task = create_detached_task("test");

  // An item for `body` served at `path`, with its size and SHA-1.
  DownloadItem item(const std::string& path, const std::string& body, std::string dest_name = "") {
    DownloadItem it;
    it.size = body.size();
    it.urls = {server.url(path)};
    it.dest = dir / (dest_name.empty() ? path.substr(1) : dest_name);
    it.digest = digest_of_bytes(HashKind::Sha1, body);
    return it;
  }
  // Serves `body` at `path` and gives its item.
  DownloadItem serve(const std::string& path, const std::string& body, varu::testing::Reply reply = {}) {
    reply.body = body;
    server.route(path, reply);
    return item(path, body);
  }

  Result<DownloadStats> run(std::vector<DownloadItem> items, DownloadPolicy policy = fast_policy(),
                            bool verify_existing = false) {
    Downloader d(client, policy);
    return download_batch(d, std::move(items), task.handle, verify_existing);
  }

  TaskRecord progress() const { return snapshot(*task.task); }
};

}  // namespace varu::core::testing
