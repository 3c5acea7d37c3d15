/*
 * Turns the data of the bot-test tools and a Steward's tool list into documents. The status,
 * report and run list go straight to shared writers, and the reduced tool list is put together
 * here.
 */
#include "dev/mcp_tools/bot_tool_documents.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "dev/mcp_tools/server_documents.h"

namespace varu::dev {

using nlohmann::ordered_json;

std::string write_run_status(const TestStatus& status) { return document_text(write_test_status(status)); }

std::string write_report_document(const Report& report) { return write_report_json(report); }

ordered_json write_test_runs(const std::vector<RunSummary>& runs) {
  return core::json::json_array_of(runs, run_summary_json);
}

ordered_json tool_entries(std::span<const ordered_json> tools) {
  ordered_json out = ordered_json::array();
  for (const auto& tool : tools) {
    // A wrong type or a missing key ends in null instead of an error, so an item `{"name": "x",
    // "title": "X"}` becomes null, null, "x" and loses its title.
    const auto member = [&](const char* key) {
      if (!tool.is_object()) return ordered_json(nullptr);
      const auto it = tool.find(key);
      return it != tool.end() ? *it : ordered_json(nullptr);
    };
    // Built in byte order of the keys: that is how they print.
    out.push_back(ordered_json{
        {"description", member("description")}, {"inputSchema", member("inputSchema")}, {"name", member("name")}});
  }
  return out;
}

}  // namespace varu::dev
