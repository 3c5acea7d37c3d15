// The MCP server of the official SDK (tests/peers/mcp), run by Node on
// loopback for the tests of the Steward client and of what calls it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/json/document.h"
#include "core/util/child_process.h"

namespace varu::testing {

// Started in JSON or event-stream mode with its token; `ready` once it listens.
class McpPeer {
 public:
  McpPeer(const std::string& mode, const std::string& token, const std::vector<std::string>& options = {}) {
    const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(source ? source : ".") / "tests" / "peers" / "mcp";
    if (!std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
      ADD_FAILURE() << "the MCP peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
      return;
    }
    auto pipe = varu::base::make_pipe();
    // The peer ends when its standard input does: this process holds the
    // only write end (close-on-exec), so a test that dies takes it along.
    auto lifeline = varu::base::make_pipe();
    if (!pipe || !lifeline) return;
    std::vector<std::string> argv{"node", (dir / "server.mjs").string(), mode, token};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = varu::core::ChildProcess::start({.argv = argv,
                                          .search_path = true,
                                          .env = varu::core::environment_without({}),
                                          .work_dir = dir,
                                          .stdin_fd = lifeline->read.get(),
                                          .stdout_fd = pipe->write.get()});
    pipe->write.reset();
    lifeline->read.reset();
    lifeline_ = std::move(lifeline->write);
    if (!child) {
      ADD_FAILURE() << "node didn't start: " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    // The first line says the port; 20 s is far more than Node needs to start.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pipe->read.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    pipe->read.reset();
    if (line.starts_with("listening ")) port_ = std::stoi(line.substr(10));
    else ADD_FAILURE() << "the MCP peer said: " << line;
  }
  ~McpPeer() {
    if (child_) {
      child_->kill(SIGTERM);
      varu::core::ignore(child_->wait(), "the peer is told to stop: only its reaping matters");
    }
  }

  bool ready() const { return port_ > 0; }
  // The node process's pid, 0 when it didn't start.
  pid_t pid() const { return child_ ? child_->pid() : 0; }
  std::string url(std::string_view path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // What the peer saw: "opened {id}", "closed {id}", "mark {name}", "reload
  // {plugin} {wait_ms}", "log {arguments}".
  std::vector<std::string> log() const {
    auto r = varu::core::shared_http_client().fetch(varu::core::HttpRequest{.url = url("/log")});
    if (!r) return {};
    auto doc = varu::core::json::Document::parse(r->body);
    if (!doc) return {};
    std::vector<std::string> out;
    auto items = doc->root().array();
    if (!items) return {};
    for (const auto& v : *items) out.push_back(*v.string());
    return out;
  }
  // Each session's client name, by session id.
  std::map<std::string, std::string> names() const {
    auto r = varu::core::shared_http_client().fetch(varu::core::HttpRequest{.url = url("/names")});
    if (!r) return {};
    auto doc = varu::core::json::Document::parse(r->body);
    if (!doc) return {};
    std::map<std::string, std::string> out;
    auto members = doc->root().object();
    if (!members) return {};
    for (const auto& m : *members) out[std::string(m.key)] = m.value().string().value_or("");
    return out;
  }

 private:
  std::optional<varu::core::ChildProcess> child_;
  varu::base::UniqueFd lifeline_;
  int port_ = 0;
};


}  // namespace varu::testing
