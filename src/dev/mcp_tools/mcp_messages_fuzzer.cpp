// Fuzz target: a POST body of the bench MCP, parsed and answered by the
// message layer (single messages, batches, notifications, `initialize`,
// `ping`, `tools/list`) over a dev manager in a folder of its own. Tool
// calls are passed over: they run the bench's tools. The property: the
// answer is well formed JSON-RPC 2.0: an object with "jsonrpc" "2.0", an
// "id", and either a "result" or an "error" with a whole-number "code" and
// a text "message"; for a batch a non-empty array of such objects, at most
// one per element (an empty batch is one such object); nothing at all only
// for a body of notifications.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/messages.h"
#include "dev/workspace/workspace_services.h"

namespace {

namespace fs = std::filesystem;
namespace json = varu::core::json;
using nlohmann::ordered_json;

// The dev manager's folder, removed when the run ends.
struct WorkDir {
  fs::path path = fs::temp_directory_path() / ("varu-fuzz-mcp-" + std::to_string(::getpid()));
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

varu::dev::McpContext& context() {
  static const WorkDir work;
  static const std::shared_ptr<varu::dev::McpContext> made = [] {
    const fs::path& dir = work.path;
    fs::remove_all(dir);
    auto c = std::make_shared<varu::dev::McpContext>();
    auto manager = varu::dev::DevManager::open(dir / "dev", varu::dev::with_workspaces({}));
    if (!manager) __builtin_trap();
    c->manager = std::move(*manager);
    c->mcp = std::make_shared<varu::dev::McpState>();
    c->mcp->cli_path = [] { return std::optional<fs::path>("/opt/varu/bin/varu"); };
    return c;
  }();
  return *made;
}

// True when any message in `v` (a batch at any depth) calls a tool.
bool calls_a_tool(const json::Value& v, int depth = 0) {
  if (depth > 64) return true;
  if (v.is_array()) {
    for (const json::Value& e : v.array().value_or(std::vector<json::Value>{}))
      if (calls_a_tool(e, depth + 1)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  const auto method = v.find("method");
  return method && method->is_string() && method->string().value_or("") == "tools/call";
}

void check_answer(const ordered_json& a) {
  if (!a.is_object()) __builtin_trap();
  const auto version = a.find("jsonrpc");
  if (version == a.end() || *version != "2.0") __builtin_trap();
  if (!a.contains("id")) __builtin_trap();
  const bool result = a.contains("result");
  const auto error = a.find("error");
  if (result == (error != a.end())) __builtin_trap();
  if (error != a.end()) {
    if (!error->is_object()) __builtin_trap();
    const auto code = error->find("code");
    const auto message = error->find("message");
    if (code == error->end() || !code->is_number_integer()) __builtin_trap();
    if (message == error->end() || !message->is_string()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = json::Document::parse(text);
  if (!document) return 0;
  const json::Value message = document->root();
  if (calls_a_tool(message)) return 0;
  varu::dev::McpSessionSlot session;
  const auto answer = varu::dev::handle_mcp_request(context(), session, message);
  if (!answer) {
    // Only notifications (objects without an id, or a batch of them) go unanswered.
    if (!message.is_object() && !message.is_array()) __builtin_trap();
    if (message.is_array() && message.size() == 0) __builtin_trap();
    return 0;
  }
  if (message.is_array() && message.size() > 0) {
    if (!answer->is_array() || answer->empty() || answer->size() > message.size()) __builtin_trap();
    for (const ordered_json& a : *answer) check_answer(a);
  } else {
    check_answer(*answer);
  }
  // The answer is sent as text: it must write as JSON.
  (void)answer->dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  return 0;
}
