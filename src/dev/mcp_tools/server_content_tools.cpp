/*
 * Turns the arguments of three bench tools into requests on one dev server and the outcomes into
 * text. The tool runner finds the run functions through the rows at the end. Each one reads its
 * arguments, calls the server manager and hands the result to a text function. VARU_TRY leaves at
 * the first error, so the order of the reads decides which problem a caller hears about.
 */
#include "dev/mcp_tools/server_content_tools.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "dev/manager/server_console.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/server_log.h"
#include "dev/mcp_tools/log_view.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/server_documents.h"
#include "dev/process/console_command.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// The most log lines one call may ask for.
constexpr std::uint64_t kMaxLogTail = 2000;

core::Result<ordered_json> run_console(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerConsoleParams> args(params.params());
  ConsoleRequest request;
  request.command = VARU_TRY(args.get<"command">());
  request.until = args.get<"until">();
  request.quiet_ms = args.get<"quiet_ms">();
  request.timeout_ms = args.get<"timeout_ms">();
  // Read after `command`, so a call that lacks both is told about `command` first.
  const std::string server = VARU_TRY(args.get<"server">());
  return ordered_json(console_outcome_text(VARU_TRY(console_command(*call.context.manager, server, request))));
}

core::Result<ordered_json> run_logs(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerLogsParams> args(params.params());
  const LogQuery query = read_log_request(args);
  const std::string server = VARU_TRY(args.get<"server">());
  return ordered_json(format_server_log(VARU_TRY(server_log(*call.context.manager, server, query))));
}

core::Result<ordered_json> run_files(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kServerFilesParams> args(params.params());
  // `action` and `path` go through the request's own reader, so an unknown
  // action is refused with the accepted ones named.
  const std::string action = VARU_TRY(args.get<"action">());
  // A missing `path` becomes an empty one, which for a listing means the server's top folder.
  const ordered_json given = {{"action", action}, {"path", args.get<"path">().value_or("")}};
  const auto doc = json::Document::from_json(given);
  auto read = read_files_request(doc.root());
  if (!read) return core::fail(files_request_error(read.error().message));
  FilesRequest request = std::move(*read);
  // Taken as the raw value so that blanks survive: "  " writes two bytes. Content that is no
  // string is left unset instead of refused.
  if (const auto content = args.get_as<"content">(&ToolArgs::value); content && content->is_string())
    request.content = std::string(*content->string());
  request.offset = args.get<"offset">();
  request.max_bytes = args.get<"max_bytes">();
  const std::string server = VARU_TRY(args.get<"server">());
  return ordered_json(files_outcome_text(VARU_TRY(server_files(*call.context.manager, server, request))));
}

}  // namespace

LogQuery read_log_request(const ToolArgsOf<bench_params::kServerLogsParams>& args) {
  LogQuery q;
  q.since = args.get<"since">();
  q.grep = args.get<"grep">();
  q.level = args.get<"level">();
  // The limit is applied while the value is still unsigned. Cast first, a huge tail would turn
  // negative and slip under it. 5000 gives 2000, and 0 stays 0.
  if (const auto tail = args.get<"tail">()) q.tail = static_cast<std::int64_t>(std::min(*tail, kMaxLogTail));
  q.mark = args.get<"mark">();
  q.run = args.get_as<"run">(&ToolArgs::opt_str_or_u64);
  q.raw = args.get<"raw">().value_or(false);
  return q;
}

std::string console_outcome_text(const ConsoleAnswer& a) {
  std::string out = fmt::format("({} lines via {}, {} ms{}{})\n", a.lines.size(), a.via, a.elapsed_ms,
                                a.matched ? ", matched" : "", a.timed_out ? ", timed out" : "");
  // The line break goes between lines and not after the last, so an answer with no lines ends
  // right after the header.
  for (std::size_t i = 0; i < a.lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(a.lines[i]);
  }
  return out;
}

std::string files_outcome_text(const FilesResult& r) {
  // Tests whether content is present, not whether it is empty, so a read past the end still prints
  // its "(0 of 10 bytes)" header.
  if (r.content) {
    return fmt::format("({} of {} bytes{})\n{}", r.content->size(), r.size.value_or(0),
                       r.truncated ? ", truncated" : "", *r.content);
  }
  // With neither content nor entries the result is that of a write.
  if (!r.entries) return fmt::format("Wrote {} bytes to {}.", r.size.value_or(0), r.path);
  return write_files_result(r);
}

std::span<const ToolRow> server_content_rows() {
  // Static because the returned span only points at the rows and doesn't own them.
  static const std::array<ToolRow, 3> rows = {{
      {"dev_server_console", run_console},
      {"dev_server_logs", run_logs},
      {"dev_server_files", run_files},
  }};
  return rows;
}

}  // namespace varu::dev
