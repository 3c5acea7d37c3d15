// The official MCP SDK's client (the npm peer in tests/peers/mcp), run as
// a child process against an endpoint with a list of commands; its JSON
// lines, one per command after the connection's, go to a file as they come.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/mcp/mcp_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {

inline std::filesystem::path sdk_peer_dir() {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "peers" / "mcp";
}

// The SDK client run with its commands, its JSON lines written to a file
// as they come: one per command after the first (the connection).
class SdkClient {
 public:
  // Its lines go to `out`.
  SdkClient(std::filesystem::path out, const McpInfo& info, const std::vector<std::string>& commands)
      : out_(std::move(out)) {
    const auto dir = sdk_peer_dir();
    if (!std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
      ADD_FAILURE() << "the MCP peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
      return;
    }
    base::UniqueFd file(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::string> argv{"node", (dir / "client.mjs").string(), info.url, info.token};
    argv.insert(argv.end(), commands.begin(), commands.end());
    auto child = core::ChildProcess::start({.argv = argv,
                                            .search_path = true,
                                            .env = core::environment_without({}),
                                            .work_dir = dir,
                                            .stdout_fd = file.get()});
    if (!child) {
      ADD_FAILURE() << "node didn't start";
      return;
    }
    child_.emplace(std::move(*child));
  }
  ~SdkClient() {
    if (child_ && !child_->try_wait()) {
      child_->kill(SIGKILL);
      core::ignore(child_->wait(), "killed at the test's end");
    }
  }

  // The lines written so far (a line still being written is left out).
  std::vector<nlohmann::ordered_json> lines() const {
    std::vector<nlohmann::ordered_json> out;
    const std::string text = std::filesystem::exists(out_) ? varu::testing::TempDir::read(out_) : std::string();
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) break;
      out.push_back(nlohmann::ordered_json::parse(text.substr(pos, end - pos), nullptr, false));
      pos = end + 1;
    }
    return out;
  }
  std::string text() const { return std::filesystem::exists(out_) ? varu::testing::TempDir::read(out_) : std::string(); }

  // Every line, once the client ended (killed past the bound).
  std::vector<nlohmann::ordered_json> finish(std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    if (!child_) return {};
    child_->wait_for(bound);
    if (!child_->try_wait()) {
      child_->kill(SIGKILL);
      core::ignore(child_->wait(), "killed after its bound");
      ADD_FAILURE() << "the SDK client didn't end";
    }
    return lines();
  }

 private:
  std::filesystem::path out_;
  std::optional<core::ChildProcess> child_;
};

}  // namespace varu::dev
