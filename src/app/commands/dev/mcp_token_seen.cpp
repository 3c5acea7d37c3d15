#include "app/commands/dev/mcp_token_seen.h"

#include <optional>

#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "base/hex_digit.h"
#include "core/util/fs.h"
#include "core/util/hash.h"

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

}  // namespace

fs::path mcp_token_seen_file(const fs::path& root) { return root / "dev" / "mcp-token-seen"; }

std::string mcp_token_fingerprint(std::string_view token) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : core::sha256_of_bytes(token)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

core::Result<bool> note_mcp_token(const fs::path& file, std::string_view token, bool accept) {
  const std::string mine = mcp_token_fingerprint(token);
  auto read = core::read_file_if_present(file, kFileLimit);
  std::optional<std::string> kept;
  if (read && *read) {
    std::string text = std::move(**read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (is_fingerprint(text)) kept = std::move(text);
  }
  const bool changed = kept && *kept != mine;
  if ((accept || !kept) && kept != mine) VARU_TRY_VOID(core::write_atomic(file, mine + "\n"));
  return changed;
}

namespace {

struct SeenArgs {
  std::string token;
  bool accept = false;
};
constexpr auto kSeenParams = core::json::param_list<SeenArgs>(core::json::required_param<&SeenArgs::token>("token"),
                                                              core::json::optional_param<&SeenArgs::accept>("accept"));

CommandOutput mcp_token_seen_command(CommandCall& call, const SeenArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto changed = note_mcp_token(mcp_token_seen_file(core->root()), args.token, args.accept);
  if (!changed) return command_failed(changed.error());
  return answer_json(*changed);
}

}  // namespace

void add_mcp_token_commands(CommandTable& table) {
  table.add("dev_mcp_token_seen", RunMode::Task, kSeenParams, mcp_token_seen_command);
}

}  // namespace varu::app
