// CALLS sequential `tools/list` POSTs of one agent session on one kept
// connection (one libcurl easy handle), against the bench MCP endpoint of a
// dev manager in a temporary data folder and against the MCP SDK's own
// server (bench/mcp/sdk_server.mjs: `McpServer`, JSON answers) offering the
// same tools, whose list is dumped from ours. Best of ROUNDS each,
// every round in a new session; prints both times and the ratio (goal at
// most 1.0).
//
//   varu_mcp_bench ROOT [CALLS] [ROUNDS]
#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/bench_tools.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/targets_state.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varu;

namespace {

// libcurl may hand over one answer in several pieces, so each is appended and `Agent::post` clears
// the string beforehand. Returning anything but the full byte count would make libcurl abort the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Keeps the value of the session header of an answer.
size_t session_header(char* data, size_t size, size_t n, void* out) {
  // libcurl calls this once for each complete header line, the status line included, and the data
  // has no terminating null, hence the explicit length.
  std::string line(data, size * n);
  const std::string name = "mcp-session-id:";
  if (line.size() > name.size()) {
    std::string head = line.substr(0, name.size());
    // Header names ignore case, so only a lowered copy of the name is compared and the value keeps
    // its own case. For "Mcp-Session-Id: Ab1\r\n" the first 15 characters match and the trimming
    // below leaves "Ab1".
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == name) {
      std::string value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
      *static_cast<std::string*>(out) = value;
    }
  }
  return size * n;
}

// One agent on one handle: its session, then calls on the kept connection.
class Agent {
 public:
  Agent(std::string url, std::string token) : url_(std::move(url)), token_(std::move(token)) {
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, session_header);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &session_);
    // Keeps proxy settings in the environment from rerouting the requests, which would add a hop
    // to the measured time.
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
  }
  ~Agent() {
    // The handle goes first because it still points at the header list, which libcurl doesn't
    // copy.
    curl_easy_cleanup(h_);
    if (headers_) curl_slist_free_all(headers_);
  }

  // A POST of `body`; its status, the answer in `answer()`.
  long post(const std::string& body) {
    set_headers();
    answer_.clear();
    // libcurl keeps only the pointer here, so `body` must live until the perform call returns; the
    // caller's string does.
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // A transfer that fails gives 0, which matches neither the 200 nor the 202 the callers look
    // for.
    if (curl_easy_perform(h_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const std::string& answer() const { return answer_; }

  // initialize and the initialized notice; false when either failed.
  bool open() {
    const long status = post(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
        R"("clientInfo":{"name":"bench","version":"1.0.0"}}})");
    // By now the header callback has filled `session_` if the server sent an id; without one the
    // later calls couldn't name their session.
    if (status != 200 || session_.empty()) return false;
    // With exceptions turned off, malformed JSON gives a discarded value, which fails the object
    // test below instead of throwing.
    const auto j = nlohmann::json::parse(answer_, nullptr, false);
    if (!j.is_object() || !j.contains("result")) return false;
    version_ = j["result"].value("protocolVersion", "");
    // Set only once both the session id and the protocol version are known, so the notice below is
    // the first request to carry them.
    session_header_set_ = true;
    return post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") == 202;
  }

 private:
  void set_headers() {
    // The list is built for the first post and again for the first post after the session is
    // known; the timed calls all reuse that second list. The two flags tell whether the list at
    // hand matches the current state.
    if (headers_ && session_header_set_ == headers_have_session_) return;
    if (headers_) curl_slist_free_all(headers_);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Accept: application/json, text/event-stream");
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token_).c_str());
    if (session_header_set_) {
      headers_ = curl_slist_append(headers_, ("mcp-session-id: " + session_).c_str());
      headers_ = curl_slist_append(headers_, ("mcp-protocol-version: " + version_).c_str());
    }
    headers_have_session_ = session_header_set_;
    // Must follow every rebuild: the handle would otherwise still point at the list freed above.
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
  }

  std::string url_, token_;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string answer_, session_, version_;
  bool session_header_set_ = false;
  bool headers_have_session_ = false;
};

// One round: a new session, then `calls` tools/list; the milliseconds of
// the calls, or none after a failure. `tools` gets the first answer's count.
std::optional<double> round(const std::string& url, const std::string& token, int calls, std::size_t& tools) {
  Agent agent(url, token);
  if (!agent.open()) {
    std::fprintf(stderr, "%s: the session didn't open\n", url.c_str());
    return std::nullopt;
  }
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // The clock starts after `open`, so connecting and the handshake stay out of the result.
  const auto start = bench::Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (agent.post(body) != 200) {
      std::fprintf(stderr, "%s: call %d failed\n", url.c_str(), i);
      return std::nullopt;
    }
    // Only the first answer is parsed, so JSON reading on the client's side falls into the timed
    // span once. An answer without a result counts as 0 tools.
    if (i == 0) {
      const auto j = nlohmann::json::parse(agent.answer(), nullptr, false);
      tools = j.is_object() && j.contains("result") ? j["result"]["tools"].size() : 0;
    }
  }
  return bench::ms_since(start);
}

// The smallest time of all rounds: 410, 395 and 402 ms give 395. One failed round discards the
// others, and `rounds` of 0 or less gives none. `tools` ends up with the last round's count.
std::optional<double> best(const std::string& url, const std::string& token, int calls, int rounds,
                           std::size_t& tools) {
  std::optional<double> out;
  for (int i = 0; i < rounds; ++i) {
    auto ms = round(url, token, calls, tools);
    if (!ms) return std::nullopt;
    if (!out || *ms < *out) out = ms;
  }
  return out;
}

// The SDK's server, started by node; its port once it says it listens.
struct SdkServer {
  std::optional<core::ChildProcess> child;
  int port = 0;
  // Every way this can fail leaves `port` at 0, which is what `main` tests.
  SdkServer(const fs::path& root, const std::string& token, const fs::path& tools) {
    auto pipe = base::make_pipe();
    if (!pipe) return;
    const fs::path sdk = root / "tests" / "peers" / "mcp" / "node_modules" / "@modelcontextprotocol" / "sdk";
    auto started = core::ChildProcess::start(
        {.argv = {"node", (root / "bench" / "mcp" / "sdk_server.mjs").string(), sdk.string(), token, tools.string()},
         .search_path = true,
         .env = core::environment_without({}),
         .stdout_fd = pipe->write.get()});
    // This process must give up its write end, or the read below would never see end of file when
    // node exits early.
    pipe->write.reset();
    if (!started) return;
    // Stored before the wait, so the destructor also stops a server that started but never
    // reported a port.
    child.emplace(std::move(*started));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      // Waiting in steps of 200 ms lets the loop look at the 30 second deadline even when node
      // prints nothing.
      pollfd p{pipe->read.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // The prefix is 10 characters long, so "listening 41234\n" leaves "41234\n", and `stoi` stops
    // at the newline with 41234.
    if (line.starts_with("listening ")) port = std::stoi(line.substr(10));
  }
  ~SdkServer() {
    if (child) {
      // The signal has to come before the wait, which would otherwise last as long as the server
      // runs.
      child->kill(SIGTERM);
      core::ignore(child->wait(), "the peer is told to stop: only its reaping matters");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: varu_mcp_bench ROOT [CALLS] [ROUNDS]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Declared before `sdk`, so it's destroyed after it and the tools file outlives the server
  // reading it.
  varu::testing::TempDir dir;
  auto manager = dev::DevManager::open(dir / "data" / "dev");
  if (!manager) return 1;
  auto context = std::make_shared<dev::McpContext>();
  context->manager = std::move(*manager);
  context->mcp = std::make_shared<dev::McpState>();
  context->mcp->cli_path = [] { return std::optional<fs::path>(); };
  context->targets = std::make_shared<dev::TargetsState>();
  auto info = dev::start_mcp_listener(context);
  if (!info) {
    std::fprintf(stderr, "the bench MCP didn't start\n");
    return 1;
  }

  // The list both serve: each side must answer with every tool of it.
  const nlohmann::ordered_json& tool_list = dev::bench_tool_list();
  const fs::path tools_file = dir.write("tools.json", tool_list.dump());
  // Both servers get the same token, so the requests to each carry the same authorization header.
  SdkServer sdk(root, info->token, tools_file);
  if (sdk.port == 0) {
    std::fprintf(stderr, "the SDK's server didn't start (is tests/peers/mcp installed?)\n");
    return 1;
  }
  const std::string sdk_url = "http://127.0.0.1:" + std::to_string(sdk.port) + "/mcp";

  std::size_t ours_tools = 0, sdk_tools = 0;
  const auto ours = best(info->url, info->token, calls, rounds, ours_tools);
  const auto peer = best(sdk_url, info->token, calls, rounds, sdk_tools);
  // Stopped before the results are judged, so the early returns below find it already down.
  dev::stop_mcp_listener(*context);
  if (!ours || !peer) return 1;
  // A side that lists fewer tools would send shorter answers, and the two times would no longer
  // measure the same work.
  if (ours_tools != tool_list.size() || sdk_tools != tool_list.size()) {
    std::fprintf(stderr, "the lists differ: ours %zu tools, the SDK's %zu, the list's %zu\n", ours_tools, sdk_tools,
                 tool_list.size());
    return 1;
  }
  std::printf("%d sequential tools/list calls in one session on one connection, best of %d\n", calls, rounds);
  // Milliseconds times 1000, shared over the calls: 2000 ms for 5000 calls is 400.0 us each.
  std::printf("  bench MCP     %9.1f ms  (%.1f us a call)\n", *ours, *ours * 1000 / calls);
  std::printf("  SDK server    %9.1f ms  (%.1f us a call)\n", *peer, *peer * 1000 / calls);
  const double ratio = bench::report("mcp_tools_list", *ours, *peer, 1.0);
  std::printf("  ratio         %9.2f  (goal <= 1.0)\n", ratio);
  curl_global_cleanup();
  return 0;
}
