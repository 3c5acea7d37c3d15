// Running one console command on a dev server and collecting what it
// printed, by one of three roads: the attached console (the command goes
// into the `stdin` FIFO and the lines printed afterwards are collected until
// `until` matches, the console is quiet, or the time runs out), the Steward
// tool `server_command`, or RCON. Choosing the road by how the server runs
// belongs to the registry.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/error.h"
#include "dev/process/console.h"
#include "dev/process/rcon.h"
#include "dev/mcp/steward.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

struct ConsoleRequest {
  std::string command;
  std::optional<std::string> until;  // a regular expression
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> quiet_ms;
};

// The effective times: the time-out clamped to 100..120000 ms (10000 when
// absent), the quiet 500 ms when absent.
std::chrono::milliseconds console_timeout(const ConsoleRequest& r);
std::chrono::milliseconds console_quiet(const ConsoleRequest& r);

// `until` compiled; `InvalidInput` "Invalid regex for until: {}." when it
// doesn't compile; null without one.
core::Result<std::shared_ptr<const re2::RE2>> compile_until(const ConsoleRequest& r);

struct ConsoleAnswer {
  std::vector<std::string> lines;
  bool matched = false;
  bool timed_out = false;
  std::uint64_t elapsed_ms = 0;
  std::string via;  // "stdin", "steward" or "rcon"
};

// {"lines", "matched", "timedOut", "elapsedMs", "via"}.
nlohmann::ordered_json console_answer_json(const ConsoleAnswer& answer);

// The lines of a text: cut at "\n" (one "\r" before it dropped), no empty
// last line.
std::vector<std::string> split_lines(std::string_view text);

// `dev_server_stopped` "The server isn't running.".
core::CoreError server_stopped_error(std::optional<std::string> detail = std::nullopt);

// The console input of an attached run: the `stdin` FIFO and its writer,
// opened on first use and kept.
class ConsoleInput {
 public:
  explicit ConsoleInput(std::filesystem::path fifo) : fifo_(std::move(fifo)) {}
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // Writes the text (trailing "\r"/"\n" removed) and one "\n" within 5 s:
  // `dev_server_stopped` when the FIFO has no reader or a write fails (the
  // writer is dropped), `dev_console_busy` when the server doesn't read its
  // console (the writer stays).
  core::Status write_line(std::string_view text);
  // Closes the writer for good (the run ended): later writes fail with
  // `dev_server_stopped`.
  void close();

 private:
  std::filesystem::path fifo_;
  // Held for a whole write, so that lines never interleave.
  base::Mutex lock_;
  base::UniqueFd fd_ VARU_GUARDED_BY(lock_);
  bool closed_ VARU_GUARDED_BY(lock_) = false;
};

// The console road: subscribes, writes the command, collects the lines.
core::Result<ConsoleAnswer> console_road(ConsoleStore& store, ConsoleInput& input, const ConsoleRequest& request,
                                         const re2::RE2* until);

// The Steward road: the tool `server_command`; none when the call failed (the
// caller then takes the RCON road, from `start`).
std::optional<ConsoleAnswer> steward_road(StewardClient& client, const ConsoleRequest& request, const re2::RE2* until,
                                          std::chrono::steady_clock::time_point start);

// The RCON road: the reply without formatting codes, in lines.
core::Result<ConsoleAnswer> rcon_road(RconSlot& slot, const ServerConfig& config, const ConsoleRequest& request,
                                      const re2::RE2* until, std::chrono::steady_clock::time_point start);

}  // namespace varu::dev
