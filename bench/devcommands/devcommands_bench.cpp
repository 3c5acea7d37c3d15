// Two measurements of the application's side of dev mode, each against a
// peer doing the same work without it, best of the rounds each:
//
//   commands:  CALLS `dev_settings_get` sent through the command bridge
//              (the dev-mode gate, the forwarder, the one shared host
//              client) to a real dev host, against the same calls posted
//              straight to the host on one kept libcurl handle (and,
//              for the record, the same calls each made on the blocking
//              pool while the caller waits);
//   live view: FRAMES frames of 100 KiB streamed from a loopback server
//              through the live-view relay to a channel that acknowledges
//              each frame at once, against `curl -N` of the same stream to
//              /dev/null.
//
//   varu_devcommands_bench LAUNCHER [CALLS] [FRAMES] [ROUNDS]
#include <curl/curl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/dev_host/host_client.h"
#include "app/dev_host/host_start.h"
#include "bench/bridge_call.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "desktop/app.h"
#include "dev/clients/live_view.h"
#include "tests/support/http_server.h"

namespace fs = std::filesystem;
namespace app = varu::app;
namespace core = varu::core;
namespace dev = varu::dev;

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// `calls` POSTs of `body` on one kept handle; the last answer's "result",
// or empty after a failure. With `hop`, each call is made on the blocking
// pool while the caller waits for it, as a command's is: the thread hops
// a window's call can't avoid, without the rest of the command path.
std::string direct_calls(const std::string& url, const std::string& token, int calls, const std::string& body,
                         bool hop = false) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, (url + "/api/call").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // As the app's client: no signal handlers set around each transfer's name
  // lookup, which would cost the peer system calls the command path skips.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const auto one = [&] {
    answer.clear();
    long status = 0;
    return curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200;
  };
  bool ok = true;
  std::mutex m;
  std::condition_variable cv;
  for (int i = 0; i < calls && ok; ++i) {
    if (!hop) {
      ok = one();
      continue;
    }
    std::optional<bool> done;
    core::async::spawn_blocking([&] {
      const bool sent = one();
      std::lock_guard lock(m);
      done = sent;
      cv.notify_all();
    }).detach();  // ends with its one call, which the loop waits for
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done.has_value(); });
    ok = *done;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (!ok) return {};
  auto parsed = nlohmann::ordered_json::parse(answer, nullptr, false);
  return parsed.is_object() && parsed.contains("result") ? parsed["result"].dump() : std::string();
}

// Acknowledges every frame as it is sent; counts them and waits for the end.
class AckingChannel final : public dev::FrameChannel {
 public:
  explicit AckingChannel(std::shared_ptr<dev::ClientWatches> watches) : watches_(std::move(watches)) {}
  void set_id(std::uint64_t id) {
    id_.store(id);
    if (owed_.exchange(false)) watches_->acknowledge(id);
  }
  bool send_binary(std::string bytes) override {
    bytes_ += bytes.size() - 8;
    ++frames_;
    if (const auto id = id_.load(); id != 0)
      watches_->acknowledge(id);
    else if (owed_.exchange(true) && id_.load() != 0)
      watches_->acknowledge(id_.load());
    return true;
  }
  bool send_json(const nlohmann::ordered_json& message) override {
    std::lock_guard lock(mutex_);
    end_ = message.dump();
    cv_.notify_all();
    return true;
  }
  std::string await_end() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !end_.empty(); });
    return end_;
  }
  std::uint64_t frames() const { return frames_; }

 private:
  std::shared_ptr<dev::ClientWatches> watches_;
  std::atomic<std::uint64_t> id_{0};
  std::atomic<bool> owed_{false};
  std::atomic<std::uint64_t> frames_{0}, bytes_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string end_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} LAUNCHER [CALLS] [FRAMES] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path launcher = argv[1];
  const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  const int frame_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2000;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : varu::bench::kQuietRounds;
  const fs::path root = fs::temp_directory_path() / fmt::format("varu-devcommands-bench-{}", ::getpid());
  const fs::path data = root / "data";
  fs::create_directories(data / "dev");
  ::setenv("VARU_DEV", "1", 1);
  ::setenv("VARU_LAUNCHER_HOME", data.c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 0;
  {
    varu::desktop::App desktop(varu::desktop::AppConfig{}, nullptr);
    desktop.state().manage(std::make_shared<app::CoreState>(data, core::Http{core::shared_http_client(), data},
                                                            core::DownloadPolicy{}, nullptr, nullptr,
                                                            core::Settings{}));
    auto host = app::new_host_client(data / "dev", app::dev_host_launch(launcher));
    desktop.state().manage(std::make_shared<app::DevState>(host));

    // The commands: the first call starts the host.
    const std::string body = R"({"method":"dev_settings_get","params":{}})";
    varu::bench::Answer through = varu::bench::send(desktop, "dev_settings_get", "{}");
    if (!through.ok) {
      fmt::print(stderr, "dev_settings_get failed: {}\n", through.json);
      rc = 1;
    }
    auto info = app::read_host_info(data / "dev");
    if (rc == 0 && !info) {
      fmt::print(stderr, "no host.json\n");
      rc = 1;
    }
    if (rc == 0) {
      std::string direct_answer;
      auto bridge = [&] {
        for (int i = 0; i < calls && through.ok; ++i) through = varu::bench::send(desktop, "dev_settings_get", "{}");
      };
      auto direct = [&] { direct_answer = direct_calls(info->info.url, info->info.token, calls, body); };
      // The sides alternate, and which goes first alternates too, so that a
      // change of the machine's load falls on both; the goal is the median of
      // the rounds' ratios, judged on a quiet machine only (how idle the
      // cores are moves it more than the command path does).
      varu::bench::QuietRounds path;
      for (int r = 0; r < rounds; ++r) {
        double b = 0, d = 0;
        varu::bench::in_turns(
            r, [&] { b = varu::bench::best_ms(1, bridge); }, [&] { d = varu::bench::best_ms(1, direct); });
        path.add(b, d);
      }
      const double bridge_ms = varu::bench::median(path.ours), direct_ms = varu::bench::median(path.peer);
      if (!through.ok || direct_answer.empty() ||
          nlohmann::ordered_json::parse(through.json) != nlohmann::ordered_json::parse(direct_answer)) {
        fmt::print(stderr, "the answers differ:\n  commands: {}\n  direct:   {}\n", through.json, direct_answer);
        rc = 1;
      } else {
        fmt::print("{} sequential dev_settings_get, medians of {} alternating rounds\n", calls, rounds);
        fmt::print("  command path  {:9.1f} ms  ({:.1f} us a call)\n", bridge_ms, bridge_ms * 1000 / calls);
        fmt::print("  direct curl   {:9.1f} ms  ({:.1f} us a call)\n", direct_ms, direct_ms * 1000 / calls);
        const double ratio = varu::bench::report_quiet("devcommands: command path / direct calls", path, 1.5);
        fmt::print("  ratio         {:9.2f}  (median of the rounds' ratios, {:.2f} to {:.2f}; goal <= 1.5)\n", ratio,
                   *std::min_element(path.ratio.begin(), path.ratio.end()),
                   *std::max_element(path.ratio.begin(), path.ratio.end()));
        // Not a goal: what the two thread hops alone cost on this machine.
        const double hopped_ms = varu::bench::best_ms(
            rounds, [&] { (void)direct_calls(info->info.url, info->info.token, calls, body, true); });
        fmt::print("  direct curl from the blocking pool {:9.1f} ms ({:.2f}x direct; the command path is {:.2f}x it)\n",
                   hopped_ms, hopped_ms / direct_ms, bridge_ms / hopped_ms);
      }
    }
    (void)app::call_host_method(*host, "dev_host_shutdown", nlohmann::ordered_json{{"stopServers", true}});

    // The live view.
    varu::testing::HttpServer steward;
    const std::string picture(100 * 1024, 'p');
    std::string stream;
    for (int i = 0; i < frame_count; ++i)
      stream +=
          fmt::format("--steward-frame\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\nx-frame-time: {}\r\n\r\n",
                      picture.size(), i) +
          picture + "\r\n";
    stream += "--steward-frame--\r\n";
    steward.route("/stream", varu::testing::Reply{.body = stream, .content_type = "multipart/x-mixed-replace"});
    const fs::path client_dir = root / "client";
    fs::create_directories(client_dir / "config" / "steward");
    std::ofstream(client_dir / "config" / "steward" / "client-mcp.json")
        << nlohmann::ordered_json{{"url", steward.url("/mcp")}, {"token", "t"}, {"pid", 1}}.dump();
    const nlohmann::ordered_json clients = {{{"id", "c1"}, {"name", "Bot"}, {"dir", client_dir.string()}, {"pid", 1}}};
    auto watches = std::make_shared<dev::ClientWatches>();
    std::uint64_t relayed = 0;
    const double relay_ms = varu::bench::best_ms(rounds, [&] {
      auto channel = std::make_shared<AckingChannel>(watches);
      auto id = dev::start_live_view(clients, {.client_id = "c1", .view = "main"}, watches, channel,
                                     core::loopback_http_client());
      if (!id) {
        fmt::print(stderr, "the live view didn't start: {}\n", id.error().to_string());
        rc = 1;
        return;
      }
      channel->set_id(*id);
      const std::string end = channel->await_end();
      if (end.find("closed") == std::string::npos) {
        fmt::print(stderr, "the live view ended: {}\n", end);
        rc = 1;
      }
      relayed = channel->frames();
    });
    const std::string curl_cmd =
        fmt::format("curl -sS -N --noproxy '*' -o /dev/null '{}'", steward.url("/stream?fps=10&width=640&quality=70"));
    const double curl_ms = varu::bench::best_ms(rounds, [&] {
      if (std::system(curl_cmd.c_str()) != 0) rc = 1;
    });
    if (rc == 0) {
      fmt::print("{} frames of 100 KiB, best of {} ({} relayed in the last round)\n", frame_count, rounds, relayed);
      fmt::print("  live view     {:9.1f} ms\n", relay_ms);
      fmt::print("  curl -N       {:9.1f} ms\n", curl_ms);
      varu::bench::report("devcommands: live view / curl -N", relay_ms, curl_ms, 1.5);
      fmt::print("  ratio         {:9.2f}  (goal <= 1.5)\n", relay_ms / curl_ms);
    }
  }
  curl_global_cleanup();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
