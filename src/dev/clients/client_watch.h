// The exit watcher of one test client: from its registration to its end it
// keeps the client's state in step with its Steward connection file, samples
// its process once a second, notices the process's end, and then settles the
// client: the player withdrawn from its dev server, a clean end removed, a
// crash recorded with the tail of the client's log. Ticks come every 250 ms
// of the runtime's clock. Also the log excerpt the join wait shows.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/util/child_process.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

inline constexpr std::chrono::milliseconds kClientWatchTick{250};

// Starts the watcher as a blocking task and returns at once. With `child`
// the process's end and exit code come from it; without (an adopted
// client) the end is seen when the client's pid is no longer alive, with an
// unknown exit code.
void spawn_exit_watcher(TestClientRegistry& registry, std::shared_ptr<TestClient> client,
                        std::optional<core::ChildProcess> child = std::nullopt);

// The crash text: "Exited on its own (exit code {}).\n{}" with the code (or
// "unknown") and the log excerpt.
std::string crash_text(std::optional<int> exit_code, std::string_view excerpt);

struct ClientLogExcerpt {
  std::string tail;                       // the last 25 lines of the client's log
  std::optional<std::string> disconnect;  // its last disconnect lines
};
// For the join wait; blocking.
ClientLogExcerpt client_log_excerpt(const std::filesystem::path& client_dir);

}  // namespace varu::dev
