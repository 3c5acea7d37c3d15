/*
 * Judges a shown token against a one-line record on disk, reports whether it replaced the recorded
 * one, and rewrites the record when that is due. The command handler first gathers what is known
 * of the host and the user's setting, then hands it with the token to note_mcp_token, which reads
 * the old line, decides and writes. The file is the only state carried from one call to the next.
 */
#include "app/commands/dev/mcp_token_seen.h"

#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/command_params.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/dev_host/host_client.h"
#include "base/hex_digit.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/records/settings.h"

namespace varu::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFingerprintSize = 64;
// A fingerprint file is one line; anything bigger isn't one.
constexpr std::uint64_t kFileLimit = 256;

bool is_fingerprint(std::string_view text) {
  if (text.size() != kFingerprintSize) return false;
  for (char c : text)
    if (!base::is_lower_hex_digit(c)) return false;
  return true;
}

// A line of the file: the fingerprint, and the host's pid when known.
struct Seen {
  std::string fingerprint;
  std::optional<std::uint32_t> host_pid;
  bool operator==(const Seen&) const = default;
};

// Anything that doesn't parse whole gives nullopt, which note_mcp_token treats as no record, so
// the next token overwrites it without being reported.
std::optional<Seen> read_seen(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string_view line = text;
  const std::size_t space = line.find(' ');
  // Without a space, find gives npos and substr takes the whole line, so a bare fingerprint parses
  // with no pid.
  Seen seen{std::string(line.substr(0, space)), std::nullopt};
  if (!is_fingerprint(seen.fingerprint)) return std::nullopt;
  if (space != std::string_view::npos) {
    const std::string_view pid = line.substr(space + 1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The end check rejects trailing text: in "12 13" from_chars stops after 12. A minus sign or a
    // value beyond 32 bits sets ec, and 0 is refused as a pid.
    if (ec != std::errc() || end != pid.data() + pid.size() || pid.empty() || value == 0) return std::nullopt;
    seen.host_pid = value;
  }
  return seen;
}

std::string seen_line(const Seen& seen) {
  return seen.host_pid ? fmt::format("{} {}\n", seen.fingerprint, *seen.host_pid) : seen.fingerprint + "\n";
}

}  // namespace

fs::path mcp_token_seen_file(const fs::path& root) { return root / "dev" / "mcp-token-seen"; }

std::string mcp_token_fingerprint(std::string_view token) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : core::sha256_of_bytes(token)) {
    // High half first, so byte 0xa7 becomes "a7"; 32 bytes give the 64 lowercase digits
    // is_fingerprint requires.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

core::Result<bool> note_mcp_token(const fs::path& file, std::string_view token, bool accept,
                                  const McpTokenSight& sight) {
  Seen mine{mcp_token_fingerprint(token), sight.host_pid};
  auto read = core::read_file_if_present(file, kFileLimit);
  std::optional<Seen> kept;
  // A failed read leaves kept empty just as a missing file does; only a failed write makes this
  // function return an error.
  if (read && *read) kept = read_seen(std::move(**read));
  const bool differs = kept && kept->fingerprint != mine.fingerprint;
  // The same token from a host not known now keeps the host known then.
  if (kept && !differs && !mine.host_pid) mine.host_pid = kept->host_pid;
  // Both pids must be known to tell hosts apart; if either is missing, the host counts as
  // unchanged.
  const bool other_host = kept && kept->host_pid && sight.host_pid && *kept->host_pid != *sight.host_pid;
  // With pid 100 kept, the user's own new token on pid 100 is no replacement, but on pid 300 it
  // is.
  const bool replaced = differs && (!sight.users_own || other_host);
  // An empty kept is unequal to mine, so a first token is written, while an identical record is
  // left alone. Accepting changes only what is stored: the call that accepts a replacement still
  // returns true.
  if ((accept || !replaced) && kept != mine) VARU_TRY_VOID(core::write_atomic(file, seen_line(mine)));
  return replaced;
}

namespace {

struct SeenArgs {
  std::string token;
  bool accept = false;
};
constexpr auto kSeenParams = core::json::param_list<SeenArgs>(core::json::required_param<&SeenArgs::token>("token"),
                                                              core::json::optional_param<&SeenArgs::accept>("accept"));

// The token as the window sees it: the dev host running now, and the
// token of the dev settings, which the host serves when the user set one.
McpTokenSight sight_of(CommandCall& call, std::string_view token) {
  McpTokenSight sight;
  auto dev = call.state<DevState>();
  // With no dev state the host stays unknown and the token isn't the user's, so a differing token
  // counts as replaced.
  if (!dev) return sight;
  HostClient& client = *(*dev)->host_client;
  if (auto host = find_running_host(client)) sight.host_pid = host->info.pid;
  if (auto settings = dev::load_dev_settings(client.dev_folder()); settings && settings->mcp_token)
    sight.users_own = dev::choose_mcp_token(settings->mcp_token) == token;
  return sight;
}

CommandOutput mcp_token_seen_command(CommandCall& call, const SeenArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto changed = note_mcp_token(mcp_token_seen_file(core->root()), args.token, args.accept, sight_of(call, args.token));
  if (!changed) return command_failed(changed.error());
  return answer_json(*changed);
}

}  // namespace

void add_mcp_token_commands(CommandTable& table) {
  table.add("dev_mcp_token_seen", RunMode::Task, kSeenParams, mcp_token_seen_command);
}

}  // namespace varu::app
