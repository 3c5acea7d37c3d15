#include "app/commands/online/discover_commands.h"

#include <nlohmann/json.hpp>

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

}  // namespace

void add_discover_commands(CommandTable& table) {
  table.add("discover_servers", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto client = VARU_TRY(call.state<MinetricClient>());
    const auto query = VARU_TRY(call.record("query", read_list_query));
    const auto refresh = VARU_TRY(call.optional_arg<bool>("refresh")).value_or(false);
    return answer(online::discover_servers(*client, query, refresh), online::write_server_page);
  });
  table.add("discover_find", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto client = VARU_TRY(call.state<MinetricClient>());
    const auto address = VARU_TRY(call.arg<std::string>("address"));
    return answer(online::discover_find(*client, address), [](const std::optional<online::TrackedServer>& s) {
      return s ? online::write_tracked_server(*s) : nlohmann::ordered_json();
    });
  });
  table.add("discover_server", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto client = VARU_TRY(call.state<MinetricClient>());
    const auto id = VARU_TRY(call.arg<std::string>("id"));
    const auto refresh = VARU_TRY(call.optional_arg<bool>("refresh")).value_or(false);
    return answer(online::discover_server(*client, id, refresh), online::write_server_detail);
  });
  table.add("discover_history", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto client = VARU_TRY(call.state<MinetricClient>());
    const auto id = VARU_TRY(call.arg<std::string>("id"));
    const auto range = VARU_TRY(call.arg<std::string>("range"));
    const auto refresh = VARU_TRY(call.optional_arg<bool>("refresh")).value_or(false);
    return answer(online::discover_history(*client, id, range, refresh), online::write_server_history);
  });
}

}  // namespace varu::app
