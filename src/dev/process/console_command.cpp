/*
 * Sends one console command to a server and gathers what it answers, by one of three roads that
 * all fill a ConsoleAnswer. The console road writes to a named pipe and collects lines from a
 * store subscription, the steward road calls a tool through a client, and the rcon road takes a
 * single reply. The request's limits and its optional pattern are prepared by the helpers first.
 * ConsoleInput keeps the pipe open between commands, under a lock.
 */
#include "dev/process/console_command.h"

#include <fcntl.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/async/clock.h"
#include "core/util/split.h"

namespace varu::dev {

namespace {

using namespace std::chrono_literals;

// On the runtime's clock, which the console's waits read too.
std::uint64_t elapsed_ms(core::async::Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(core::async::Clock::now() - start).count());
}

// A null pattern never matches, and a match anywhere in a line is enough.
bool any_match(const std::vector<std::string>& lines, const re2::RE2* until) {
  return until && std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return re2::RE2::PartialMatch(l, *until); });
}

}  // namespace

std::chrono::milliseconds console_timeout(const ConsoleRequest& r) {
  if (!r.timeout_ms) return 10000ms;
  // Values outside the range are moved to its ends: 5 becomes 100 ms and 600000 becomes 120000 ms.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*r.timeout_ms, 100, 120000));
}

std::chrono::milliseconds console_quiet(const ConsoleRequest& r) {
  const std::uint64_t q = r.quiet_ms.value_or(500);
  // The cap of one day keeps a huge unsigned value from overflowing the signed duration. Zero
  // stays allowed.
  return std::chrono::milliseconds(std::min<std::uint64_t>(q, 86'400'000));
}

core::Result<std::shared_ptr<const re2::RE2>> compile_until(const ConsoleRequest& r) {
  // No pattern is a success with a null pointer, which the roads take as "collect until quiet";
  // only a pattern that doesn't compile is an error.
  if (!r.until) return std::shared_ptr<const re2::RE2>();
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(*r.until, options);
  if (!re->ok()) return core::fail(core::CoreError::invalid_input(fmt::format("Invalid regex for until: {}.", re->error())));
  return re;
}

nlohmann::ordered_json console_answer_json(const ConsoleAnswer& a) {
  return nlohmann::ordered_json{{"lines", a.lines}, {"matched", a.matched}, {"timedOut", a.timed_out},
                                {"elapsedMs", a.elapsed_ms}, {"via", a.via}};
}

std::vector<std::string> split_lines(std::string_view text) {
  const std::vector<std::string_view> lines = core::split_lines(text);
  // The split gives views into the text, so they are copied into strings that can outlive it.
  return {lines.begin(), lines.end()};
}

core::CoreError server_stopped_error(std::optional<std::string> detail) {
  return core::CoreError::area("dev_server_stopped", "The server isn't running.", {}, std::move(detail));
}

ConsoleInput::~ConsoleInput() { close(); }

void ConsoleInput::close() {
  base::MutexLock lock(lock_);
  fd_.reset();
  // Closing is final: later writes fail at once and don't open the pipe again, unlike after a
  // failed write, which only drops the descriptor.
  closed_ = true;
}

core::Status ConsoleInput::write_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  const std::string line = std::string(text) + "\n";
  // Held for the whole write, so the bytes of two commands can't mix in the pipe. A close waits
  // for it too, up to about 5 seconds when the pipe is full.
  base::MutexLock lock(lock_);
  if (closed_) return core::fail(server_stopped_error());
  if (!fd_) {
    // Opening the write end without blocking fails at once when no process reads it.
    base::UniqueFd fd(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return core::fail(server_stopped_error(fmt::format("{}: {}", fifo_.string(), std::strerror(errno))));
    struct stat st {};
    // Checks the opened descriptor and not the path, so the file examined is the one written to,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode))
      return core::fail(server_stopped_error(fmt::format("{}: not a named pipe", fifo_.string())));
    fd_ = std::move(fd);
  }
  // Real time, because poll below waits in real time whatever the runtime's clock says.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_.get(), line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full. The result of poll isn't needed: the loop tries the write again, and the
    // deadline decides when to give up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return core::fail(core::CoreError::area("dev_console_busy", "The server doesn't read its console."));
      pollfd p{fd_.get(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    const std::string why = n == 0 ? "the write took no byte" : std::strerror(errno);
    // Dropping the descriptor lets the next command open the pipe afresh, for instance once a new
    // process reads it.
    fd_.reset();
    return core::fail(server_stopped_error(why));
  }
  return {};
}

core::Result<ConsoleAnswer> console_road(ConsoleStore& store, ConsoleInput& input, const ConsoleRequest& request,
                                         const re2::RE2* until) {
  // Subscribed before the command is written, so even an immediate reply is in the queue. Other
  // output the server prints meanwhile is collected as well.
  auto subscription = store.subscribe();
  // The answer's time limit and quiet period are policy: the runtime's clock.
  const auto start = core::async::Clock::now();
  VARU_TRY_VOID(input.write_line(request.command));
  const auto deadline = start + console_timeout(request);
  const auto quiet = console_quiet(request);
  ConsoleAnswer a{.via = "stdin"};
  while (true) {
    const auto now = core::async::Clock::now();
    // Without a pattern, a server that keeps printing never falls quiet, so this limit ends the
    // answer and marks it timed out with its lines kept.
    if (now >= deadline) {
      a.timed_out = true;
      break;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The first line gets at least 1500 ms, as a command may take a while to answer; after that
    // the quiet period ends the answer. With the default of 500 ms that means 1500 ms of silence
    // at first, then 500 ms after each line.
    if (!until) wait = std::min(wait, a.lines.empty() ? std::max(quiet, std::chrono::milliseconds(1500)) : quiet);
    auto event = subscription->next(wait);
    if (!event) {
      // Silence is the normal end without a pattern, but a failure to match with one.
      if (until) a.timed_out = true;
      break;
    }
    const auto* line = std::get_if<ConsoleLine>(&*event);
    if (!line) continue;  // fell behind: the dropped lines are lost
    a.lines.push_back(line->text);
    if (until && re2::RE2::PartialMatch(line->text, *until)) {
      a.matched = true;
      break;
    }
  }
  a.elapsed_ms = elapsed_ms(start);
  return a;
}

std::optional<ConsoleAnswer> steward_road(StewardClient& client, const ConsoleRequest& request, const re2::RE2* until,
                                          std::chrono::steady_clock::time_point start) {
  const auto timeout = console_timeout(request);
  Json args = {{"command", request.command}};
  if (request.until) {
    args["wait_for"] = *request.until;
    args["wait_ms"] = timeout.count();
  } else {
    args["wait_ms"] = std::max<std::int64_t>(console_quiet(request).count(), 250);
  }
  // The call gets 5 seconds more than the request's timeout, so a wait on the other side can end
  // and its reply still arrive. A failed call gives no answer, not an error.
  auto reply = steward_call_tool(client, "server_command", args, timeout + 5s);
  if (!reply) return std::nullopt;
  ConsoleAnswer a{.lines = split_lines(reply->text), .via = "steward"};
  a.matched = any_match(a.lines, until);
  a.timed_out = until && !a.matched;
  a.elapsed_ms = elapsed_ms(start);
  return a;
}

core::Result<ConsoleAnswer> rcon_road(RconSlot& slot, const ServerConfig& config, const ConsoleRequest& request,
                                      const re2::RE2* until, std::chrono::steady_clock::time_point start) {
  const std::string reply = VARU_TRY(rcon_command(slot, config, request.command));
  // Format codes are removed before splitting, so the pattern is tried on plain text. The reply
  // arrives whole, so a pattern that doesn't match leaves matched false without further waiting.
  ConsoleAnswer a{.lines = split_lines(strip_format_codes(reply)), .via = "rcon"};
  a.matched = any_match(a.lines, until);
  a.elapsed_ms = elapsed_ms(start);
  return a;
}

}  // namespace varu::dev
