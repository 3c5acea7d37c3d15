/*
 * Decides whether a spawn request may go ahead, from names and numbers alone. The names in use
 * come from the registry through `live_client_names` and feed `check_spawn_names`, which keeps,
 * refuses or invents names. The need of one client from `client_memory_need` is the per-client
 * figure `check_memory_budget` multiplies. No state is kept between calls, so an answer is as
 * current as the values passed in.
 */
#include "dev/clients/spawn_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

bool valid_player_name(std::string_view name) {
  return name.size() >= 3 && name.size() <= 16 &&
         std::all_of(name.begin(), name.end(), [](char c) { return base::is_ascii_alnum(c) || c == '_'; });
}

// Used for given and generated names alike, so "alice" blocks "Alice" whether it is live or came
// earlier in the same request.
bool taken(std::string_view name, const std::vector<std::string>& live, const std::vector<std::string>& accepted) {
  auto same = [name](const std::string& other) { return base::equal_ignoring_ascii_case(name, other); };
  return std::any_of(live.begin(), live.end(), same) || std::any_of(accepted.begin(), accepted.end(), same);
}

// The values are unsigned, so a plain 256 - 512 would wrap to a huge number; here it gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// MiB as GiB with one decimal: 6144 gives "6.0 GiB".
std::string gib(std::uint64_t mib) { return fmt::format("{:.1f} GiB", static_cast<double>(mib) / 1024.0); }

}  // namespace

core::Result<std::vector<std::string>> check_spawn_names(const std::vector<std::string>& names,
                                                         std::optional<std::uint32_t> count,
                                                         const std::vector<std::string>& live) {
  // Just a missing count falls back to the number of names. An explicit 0 stays 0 and is refused
  // below.
  const std::uint64_t wanted = count ? *count : std::max<std::uint64_t>(names.size(), 1);
  if (wanted < 1 || wanted > kMaxSpawnClients || names.size() > kMaxSpawnClients)
    return core::fail(core::CoreError::invalid_input(fmt::format("Spawn 1 to {} clients at a time.", kMaxSpawnClients)));
  std::vector<std::string> accepted;
  for (const std::string& given : names) {
    // The trimmed form is what gets checked, quoted in errors and returned.
    const std::string name(core::trim_unicode(given));
    if (!valid_player_name(name))
      return core::fail(core::CoreError::invalid_input(
          fmt::format("\"{}\" isn't a valid player name: 3 to 16 letters, digits or _.", name)));
    if (taken(name, live, accepted))
      return core::fail(core::CoreError::area("dev_client_exists", fmt::format("A test client is already called {}.", name)));
    accepted.push_back(name);
  }
  // Doesn't run when the names already reach the count, so three names with a count of 2 stay
  // three. With "Tester1" and "Tester3" live and a count of 2, it yields "Tester2" and "Tester4".
  for (std::uint32_t n = 1; accepted.size() < wanted; ++n) {
    std::string candidate = fmt::format("Tester{}", n);
    if (!taken(candidate, live, accepted)) accepted.push_back(std::move(candidate));
  }
  return accepted;
}

std::vector<std::string> live_client_names(const TestClientRegistry& registry) {
  std::vector<std::string> names;
  for (const auto& client : registry.clients()) {
    const ClientState state = client->state();
    if (state != ClientState::Stopped && state != ClientState::Crashed) names.push_back(client->name());
  }
  return names;
}

std::uint64_t client_memory_need(const DevSettings& settings, std::uint32_t heap_mb, bool lean, bool loads_packs) {
  // With a lean size of 900, a heap of 2048, not lean and loading packs: 900 + 1536 + 300 + 3072 =
  // 5808 MiB.
  return settings.lean_client_mb + saturating_sub(heap_mb, 512) + (lean ? 0 : 300) + (loads_packs ? 3072 : 0);
}

core::Status check_memory_budget(std::uint64_t available_mb, std::uint64_t pending_mb, std::uint64_t floor_mb,
                                 std::uint32_t count, std::uint64_t per_client_mb) {
  // Reservations larger than the available memory count as 0 free.
  const std::uint64_t free = saturating_sub(available_mb, pending_mb);
  const std::uint64_t clients = per_client_mb * count;
  const std::uint64_t needed = floor_mb + clients;
  // An exact fit passes. With 8192 free and a floor of 6144, two clients of 900 need 7944 and fit;
  // three need 8844 and are 652 short.
  if (free >= needed) return {};
  return core::fail(core::CoreError::area(
      "dev_budget",
      fmt::format("Not enough free memory for {} test client{}: {} is free, they need about {} and {} must stay free "
                  "for the rest of the machine. Stop a client or a server, or lower the floor in the dev settings.",
                  count, count == 1 ? "" : "s", gib(free), gib(clients), gib(floor_mb)),
      {},
      fmt::format("available {} MiB, clients still starting {} MiB, needed {} \u00d7 {} MiB, floor {} MiB, short by {} MiB",
                  available_mb, pending_mb, count, per_client_mb, floor_mb, needed - free)));
}

}  // namespace varu::dev
