#include "app/commands/online/discover_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_params.h"
#include "online/minetric/client.h"
#include "online/minetric/discover.h"
#include "online/minetric/history.h"
#include "online/minetric/server_list.h"
#include "online/minetric/server_record.h"

namespace varu::app {

namespace {

using online::MinetricClient;

template <class T, class W>
CommandOutput answer(const core::Result<online::MinetricAnswer<T>>& result, W&& write) {
  if (!result) return command_failed(result.error());
  return answer_json(online::write_minetric_answer(write(result->data), result->fetched_at, result->stale));
}

core::json::Read<online::ServerQuery> read_list_query(const core::json::Value& v) {
  namespace json = core::json;
  online::ServerQuery q;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ListQuery"},
      {json::field("q", q.q), json::field("language", q.language), json::field("region", q.region),
       json::custom("sort",
                    [&q](const json::Value& s) -> json::ReadStatus {
                      const auto i = VARU_TRY(json::read_variant(s, {"players", "peak", "growth"}));
                      q.sort = static_cast<online::ServerSort>(i);
                      return {};
                    }),
       json::field("tags", q.tags), json::field("page", q.page)}));
  return q;
}

struct DiscoverFindArgs {
  std::string address;
};
constexpr auto kDiscoverFindParams =
    core::json::param_list<DiscoverFindArgs>(core::json::required_param<&DiscoverFindArgs::address>("address"));

CommandOutput discover_find_command(CommandCall& call, const DiscoverFindArgs& args) {
  auto client = VARU_TRY(call.state<MinetricClient>());
  const auto address = args.address;
  return answer(online::discover_find(*client, address), [](const std::optional<online::TrackedServer>& s) {
    return s ? online::write_tracked_server(*s) : nlohmann::ordered_json();
  });
}

struct DiscoverServerArgs {
  std::string id;
  std::optional<bool> refresh;
};
constexpr auto kDiscoverServerParams =
    core::json::param_list<DiscoverServerArgs>(core::json::required_param<&DiscoverServerArgs::id>("id"),
                                               core::json::optional_param<&DiscoverServerArgs::refresh>("refresh"));

CommandOutput discover_server_command(CommandCall& call, const DiscoverServerArgs& args) {
  auto client = VARU_TRY(call.state<MinetricClient>());
  const auto id = args.id;
  const auto refresh = args.refresh.value_or(false);
  return answer(online::discover_server(*client, id, refresh), online::write_server_detail);
}

struct DiscoverHistoryArgs {
  std::string id;
  std::string range;
  std::optional<bool> refresh;
};
constexpr auto kDiscoverHistoryParams =
    core::json::param_list<DiscoverHistoryArgs>(core::json::required_param<&DiscoverHistoryArgs::id>("id"),
                                                core::json::required_param<&DiscoverHistoryArgs::range>("range"),
                                                core::json::optional_param<&DiscoverHistoryArgs::refresh>("refresh"));

CommandOutput discover_history_command(CommandCall& call, const DiscoverHistoryArgs& args) {
  auto client = VARU_TRY(call.state<MinetricClient>());
  const auto id = args.id;
  const auto range = args.range;
  const auto refresh = args.refresh.value_or(false);
  return answer(online::discover_history(*client, id, range, refresh), online::write_server_history);
}

struct DiscoverServersArgs {
  ReadValue<read_list_query> query;
  std::optional<bool> refresh;
};
constexpr auto kDiscoverServersParams =
    core::json::param_list<DiscoverServersArgs>(read_param<&DiscoverServersArgs::query, read_list_query>("query"),
                                                core::json::optional_param<&DiscoverServersArgs::refresh>("refresh"));

CommandOutput discover_servers_command(CommandCall& call, const DiscoverServersArgs& args) {
  auto client = VARU_TRY(call.state<MinetricClient>());
  const auto query = args.query;
  const auto refresh = args.refresh.value_or(false);
  return answer(online::discover_servers(*client, query, refresh), online::write_server_page);
}

}  // namespace

void add_discover_commands(CommandTable& table) {
  table.add("discover_servers", RunMode::Task, kDiscoverServersParams, discover_servers_command);
  table.add("discover_find", RunMode::Task, kDiscoverFindParams, discover_find_command);
  table.add("discover_server", RunMode::Task, kDiscoverServerParams, discover_server_command);
  table.add("discover_history", RunMode::Task, kDiscoverHistoryParams, discover_history_command);
}

}  // namespace varu::app
