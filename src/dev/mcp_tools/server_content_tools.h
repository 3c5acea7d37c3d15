// The bench tools that look into one dev server: `dev_server_console` sends
// a console command and answers what the server printed meanwhile,
// `dev_server_logs` answers the log view of a run, `dev_server_files`
// lists, reads and writes files in the server's folder.
#pragma once

#include <span>
#include <string>

#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

struct ConsoleAnswer;  // dev/process/console_command.h
struct FilesResult;    // dev/manager/server_files_op.h
struct LogQuery;       // dev/manager/server_log.h

std::span<const ToolRow> server_content_rows();

// The query `dev_server_logs`'s arguments ask for: `tail` lowered to 2,000,
// `run` as text or a number, `raw` only when it is JSON true.
LogQuery read_log_request(const ToolArgsOf<bench_params::kServerLogsParams>& args);

// "({n} lines via {via}, {ms} ms[, matched][, timed out])\n" and the lines.
std::string console_outcome_text(const ConsoleAnswer& answer);

// A read: "({n} of {size} bytes[, truncated])\n" and the content; a write:
// "Wrote {n} bytes to {path}."; a listing: its document.
std::string files_outcome_text(const FilesResult& result);

}  // namespace varu::dev
