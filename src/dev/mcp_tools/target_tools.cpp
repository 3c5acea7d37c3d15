/*
 * Gets each target's tool list, from the cache or from its endpoint, and merges the lists into one
 * set. target_tools asks tools_list_fresh whether the cached list still serves, otherwise lists
 * again over target_connection and stores the answer. merge_target_tools works on lists already
 * fetched, picks one definition per name by version, and hashes the result into a signature.
 * mark_tools_stale forces a new listing by flagging entries that the next target_tools call reads.
 */
#include "dev/mcp_tools/target_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <set>

#include "base/ascii_digits.h"
#include "core/async/runtime.h"
#include "core/json/writer.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

namespace {

using core::CoreError;
using namespace std::chrono_literals;

// Whole seconds from `from` to `to`; a negative span counts as 0.
std::int64_t whole_seconds(Instant from, Instant to) {
  if (to <= from) return 0;
  // The cast drops the fraction, so 59.9 s counts as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

// Compares the endpoint's age now with its age when the list was taken (`gap`). Both must fall in
// the same step: under 5 s, 5 to 14, 15 to 29, or 30 and more. A list taken at 7 s serves at 14 s
// but not at 15 s.
bool tools_list_fresh(const ToolListEntry& entry, Instant now) {
  // A change mark or an age of 60 s ends the reuse whatever the step.
  if (entry.changed || whole_seconds(entry.listed, now) >= 60) return false;
  const std::int64_t age = whole_seconds(entry.first, now);
  const std::int64_t gap = whole_seconds(entry.first, entry.listed);
  if (age < 5) return true;
  if (age < 15) return gap >= 5;
  return gap >= 15 && (age < 30 || gap >= 30);
}

// A test client that is gone or has no connection yet falls through to the shared endpoint.
std::shared_ptr<StewardSessions> target_connection(DevManager& manager, TargetsState& state, const Target& target) {
  if (target.origin == TargetOrigin::TestClient) {
    if (auto client = manager.test_clients().find(target.id))
      if (auto connection = client->connection()) return connection;
  }
  return state.endpoint(target.url, target.token, target.kind == TargetKind::Server ? "server" : "client");
}

core::Result<ToolList> target_tools(DevManager& manager, TargetsState& state, const Target& target) {
  if (target.error) return core::fail(CoreError::area("dev_target_unusable", *target.error));
  const Instant now = core::async::Clock::now();
  ToolList cached;
  // Stays unset unless the cached entry has the same key; a changed key counts as a new endpoint,
  // whose age starts again at 0.
  std::optional<Instant> first;
  bool fresh = false;
  state.tools_cache().with([&](auto& cache) {
    auto it = cache.find(target.id);
    if (it == cache.end() || it->second.key != target.key) return;
    // What is needed is copied out here, so the slow listing runs outside with().
    cached = it->second.tools;
    first = it->second.first;
    fresh = tools_list_fresh(it->second, now);
  });
  if (fresh) return cached;

  // The job holds the session too, which keeps it alive if the wait below ends before the listing
  // does.
  std::shared_ptr<StewardClient> session = client_mcp_session(*target_connection(manager, state, target), "", "");
  // The listing runs on the blocking pool; past the limit it is left to end
  // on its own time-out and its answer is dropped.
  auto job = core::async::spawn_blocking([session] { return steward_list_tools(*session); });
  auto done = job.join(core::async::Until(state.closing(), state.limits().listing));
  std::optional<CoreError> failure;
  // Two layers: an empty `done` means that the wait ended without an answer, and `*done` is the
  // listing's own result or error.
  if (!done) {
    failure = CoreError::area("steward_unreachable", "Its Steward MCP didn't list its tools in 5 s.", {}, target.url);
  } else if (!*done) {
    failure = std::move(*done).error();
  }
  if (failure) {
    // The entry isn't touched, so it stays stale and the next call tries the endpoint again.
    if (cached) return cached;
    return core::fail(std::move(*failure));
  }

  auto tools = std::make_shared<const std::vector<nlohmann::ordered_json>>(std::move(**done));
  const Instant listed = core::async::Clock::now();
  state.tools_cache().with([&](auto& cache) {
    // `first` is carried over for the same key, since the age steps count from the first listing;
    // `listed` is the time the answer came.
    cache[target.id] = ToolListEntry{
        .key = target.key, .first = first.value_or(now), .listed = listed, .tools = tools, .changed = false};
  });
  return ToolList(tools);
}

// Text without a leading number, such as "beta", gives an empty list, which newer() still ranks
// above no version.
std::optional<std::vector<std::uint64_t>> steward_version(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::uint64_t> out;
  std::string_view rest = *text;
  while (true) {
    const std::size_t cut = rest.find_first_of(".-+");
    std::string_view piece = rest.substr(0, cut);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t n = 0;
    if (!base::is_ascii_digits(piece)) break;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // A number too large for 64 bits ends the reading like a piece that isn't a number.
    if (ec != std::errc() || end != piece.data() + piece.size()) break;
    out.push_back(n);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

namespace {

// No version is below every version; a proper prefix is below the longer list.
bool newer(const std::optional<std::vector<std::uint64_t>>& a, const std::optional<std::vector<std::uint64_t>>& b) {
  if (!a) return false;
  if (!b) return true;
  // Strict, so equal versions give false and the definition already chosen stays.
  return std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end());
}

// The added argument takes another name when the tool has a `target` of its own, so that the two
// don't collide.
std::string param_of(const nlohmann::ordered_json& tool) {
  static const nlohmann::ordered_json::json_pointer kTarget("/inputSchema/properties/target");
  bool has = false;
  try {
    has = tool.contains(kTarget);
  } catch (const nlohmann::ordered_json::exception&) {
    has = false;
  }
  return has ? "steward_target" : "target";
}

std::string compact_sorted(const nlohmann::ordered_json& tool) {
  nlohmann::ordered_json copy = tool;
  // Sorted keys give the same text, and so the same signature, whatever order a Steward writes the
  // members in.
  core::json::sort_keys(copy);
  auto text = core::json::write_compact(copy, "Steward tool");
  return text ? std::move(*text) : copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

StewardTools merge_target_tools(const std::vector<std::pair<const Target*, ToolList>>& listed) {
  std::vector<std::pair<const Target*, ToolList>> order = listed;
  // Ordering by id makes the result independent of the order given and lets the smaller id win
  // between equal versions.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first->id < b.first->id; });

  StewardTools out;
  std::map<std::string, std::optional<std::vector<std::uint64_t>>> versions;
  for (const auto& [target, tools] : order) {
    const auto version = steward_version(target->version);
    if (!tools) continue;
    for (const auto& tool : *tools) {
      if (!tool.is_object()) continue;
      const auto name_it = tool.find("name");
      if (name_it == tool.end() || !name_it->is_string()) continue;
      const std::string name = name_it->get<std::string>();
      if (name.starts_with("dev_")) continue;
      auto [it, created] = out.tools.try_emplace(name);
      StewardTool& merged = it->second;
      // Each offering target is recorded, also when its definition isn't the one kept.
      merged.targets.push_back(target->id);
      if (created || newer(version, versions[name])) {
        merged.tool = tool;
        merged.param = param_of(tool);
        versions[name] = version;
      }
    }
  }

  std::string fed;
  auto put_u64 = [&](std::uint64_t n) {
    for (int i = 0; i < 8; ++i) fed.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  };
  for (const auto& [name, tool] : out.tools) {
    fed += name;
    // The byte 0xff doesn't occur in UTF-8, so it parts the fields: "ab" then "c" differs from "a"
    // then "bc".
    fed += '\xff';
    // The count shows where the ids end and the definition begins.
    put_u64(tool.targets.size());
    for (const auto& id : tool.targets) {
      fed += id;
      fed += '\xff';
    }
    fed += compact_sorted(tool.tool);
    fed += '\xff';
  }
  out.signature = siphash13(fed);
  return out;
}

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // One round for each word and three at the end are the 1 and 3 of SipHash-1-3.
  auto word = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Read byte by byte, lowest first, so the byte order of the machine doesn't matter; the
    // unsigned cast stops bytes from 0x80 up from spreading their sign bit.
    for (int b = 0; b < 8; ++b) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    word(m);
  }
  // The last word has the length's low byte on top and up to seven left-over bytes below. For 20
  // bytes, 16 go in as whole words and 4 land here.
  std::uint64_t last = std::uint64_t(bytes.size() & 0xff) << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b)
    last |= std::uint64_t(static_cast<unsigned char>(bytes[whole + b])) << (8 * b);
  word(last);
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// No list of ids marks all entries, an empty list marks none. The entries are kept, so their tools
// can still answer if the next listing fails.
void mark_tools_stale(TargetsState& state, const std::optional<std::vector<std::string>>& ids) {
  state.tools_cache().with([&](auto& cache) {
    for (auto& [id, entry] : cache)
      if (!ids || std::find(ids->begin(), ids->end(), id) != ids->end()) entry.changed = true;
  });
  state.snapshot_cache().set(std::nullopt);
}

}  // namespace varu::dev
