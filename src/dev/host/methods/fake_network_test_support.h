// A registered workspace of fake dev servers for the profile and settings
// tests: a proxy (its folder holds a `velocity.toml`, its `order` is 100)
// and two backends, lobby and game, each the fake Java server started by
// `{java}`; the dev host's method table over the manager; a teardown that
// leaves no process behind. The caller adds manifest text (profiles,
// settings, actions, overrides) after the servers.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "dev/host/methods/method_test_support.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_bench_test_support.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct FakeNetwork {
  testing::TempDir dir;
  Events events;
  std::unique_ptr<DevManager> manager;
  std::unique_ptr<MethodHost> host;
  std::filesystem::path ws;
  std::map<std::string, std::uint16_t> ports;

  // `id` is the workspace's id, `extra` manifest text after `servers` and
  // `run`.
  explicit FakeNetwork(const std::string& extra, const std::string& id = "net") {
    use_system_jdk_home();
    ws = dir / id;
    for (const char* name : {"proxy", "lobby", "game"}) {
      const auto folder = ws / "servers" / name;
      std::filesystem::create_directories(folder);
      ports[name] = testing::free_loopback_port();
      testing::write_fake_server_properties(folder, {.port = ports[name]});
      std::ofstream(folder / "eula.txt") << "eula=true\n";
      if (auto jar = testing::fake_dev_server_jar()) std::filesystem::copy_file(*jar, folder / "fake.jar");
    }
    std::ofstream(ws / "servers" / "proxy" / "velocity.toml") << "bind = \"127.0.0.1:" << ports["proxy"] << "\"\n";
    std::ofstream(ws / "varu-dev.yml")
        << "version: 1\nid: " << id
        << "\nservers:\n  list: [{path: servers/proxy, id: proxy}, {path: servers/lobby, id: lobby}, "
           "{path: servers/game, id: game}]\n"
           "run: {start: \"{java} -Xmx64m -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar fake.jar nogui\", java: 17, "
           "stop: stop}\n"
        << extra;
    manager = workspace_bench_manager(dir / "home" / "dev", ws, events);
    host = std::make_unique<MethodHost>(borrowed(manager));
  }
  ~FakeNetwork() {
    host.reset();
    end_server_runs(*manager);
    manager.reset();
  }

  void script(const std::string& name, const std::string& body) const {
    std::ofstream(ws / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(ws / name, std::filesystem::perms::owner_all);
  }

  // Whether the server runs now, as the bench sees it.
  bool runs(const std::string& id) const {
    auto entry = find_dev_server(*manager, id);
    return entry && !std::holds_alternative<CurrentNone>(current_run(*manager, **entry));
  }

  nlohmann::ordered_json call(std::string_view method, const nlohmann::ordered_json& params) {
    return answer(*host, method, params);
  }
};

// The steps of an answer as "server outcome" (profile runs) or
// "server step ok|error" (settings applies), in order.
inline std::vector<std::string> profile_steps(const nlohmann::ordered_json& report) {
  std::vector<std::string> out;
  for (const auto& s : report.value("steps", nlohmann::ordered_json::array()))
    out.push_back(s.value("serverId", "") + " " + s.value("outcome", ""));
  return out;
}

inline std::vector<std::string> apply_steps(const nlohmann::ordered_json& report) {
  std::vector<std::string> out;
  for (const auto& s : report.value("steps", nlohmann::ordered_json::array()))
    out.push_back(s.value("server", "") + " " + s.value("step", "") + " " +
                  (s.value("ok", false) ? std::string("ok") : s.value("error", "")));
  return out;
}

}  // namespace varu::dev
