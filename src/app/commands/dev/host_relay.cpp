/*
 * Carries the dev host's events to the window and ties that work to the dev-mode setting. A
 * blocking loop subscribes, passes on events until the stream ends, then drops the cached host and
 * tries again after a pause. Starting and stopping go through `DevState`, whose mutex guards the
 * current stop handle and the task list. Cancelling only signals a relay and nothing here joins
 * it, so an old relay may briefly overlap its successor.
 */
#include "app/commands/dev/host_relay.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>

#include "app/dev_host/host_call.h"
#include "app/dev_host/host_client.h"
#include "app/dev_host/host_events.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/log.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib";
constexpr unsigned __int128 kTaskIdShift = 1'000'000'000;

// Written by hand because `std::to_string` has no 128-bit overload. The do-while makes zero come
// out as "0", not as empty text.
std::string decimal(unsigned __int128 v) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// Rewrites the id in place, so `event` is changed for the caller. A task whose id isn't numeric,
// such as "x7", goes out as it came.
void emit_event(desktop::App& app, dev::SseEvent& event) {
  if (event.name == "lagged") return;
  if (event.name == "task") {
    if (auto id = relayed_task_id(event.data)) event.data["id"] = *id;
  }
  (void)app.emit(event.name, event.data);  // a failed emit loses the event, as a closed window would
}

}  // namespace

nlohmann::ordered_json host_changed_payload(const dev::HostInfo& info) {
  nlohmann::ordered_json out = dev::write_host_info(info);
  out.erase("token");
  return out;
}

std::optional<std::string> relayed_task_id(const nlohmann::ordered_json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find("id");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  // `std::from_chars` takes no leading plus, so it is cut here: "+7" is read as 7, and a lone "+"
  // is left empty and refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: "18446744073709551616" gives an out-of-range error and so no
  // id.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Widened before adding, since the largest 64-bit id plus the shift would wrap around.
  return decimal(static_cast<unsigned __int128>(value) + kTaskIdShift);
}

void relay_host_events(desktop::App& app, std::shared_ptr<HostClient> client, const core::async::CancelToken& stop,
                       RelayLimits limits) {
  // The host streamed from last, so that a host replaced meanwhile is told.
  std::optional<dev::HostInfo> last;
  while (!stop.is_cancelled()) {
    auto events = subscribe_events(*client, "");
    if (events) {
      if (auto host = find_running_host(*client)) {
        // The first subscription has nothing to compare with and tells nothing. Failed attempts
        // leave `last` alone, so a replacement is still noticed after several of them. This runs
        // before any event is read, which puts the notice ahead of the new host's events.
        if (last &&
            (last->pid != host->info.pid || last->url != host->info.url || last->started_at != host->info.started_at))
          (void)app.emit(kHostChangedEvent, host_changed_payload(host->info));
        last = host->info;
      }
    }
    if (!events) {
      const auto& e = events.error();
      core::log::warn(kTarget, "dev host: {} {}", core::error_user_message(e), core::error_detail(e).value_or(""));
    } else {
      for (;;) {
        auto event = events->recv(core::async::Until(stop));
        if (!event) break;  // the stream ended, or the relay stops
        emit_event(app, *event);
      }
    }
    if (stop.is_cancelled()) return;
    forget_host(*client);
    if (!core::async::sleep_for(limits.back_off, stop) && stop.is_cancelled()) return;
  }
}

void start_event_relay(desktop::App& app, RelayLimits limits) {
  auto dev = app.state().try_get<DevState>();
  if (!dev) return;
  auto stop = dev->background_stop.child();
  std::lock_guard lock(dev->relay_mutex);
  if (dev->relay_stop) dev->relay_stop->cancel();
  dev->relay_stop = stop;
  // Ended tasks are dropped at each start, which keeps the list from growing with every restart.
  std::erase_if(dev->relay_tasks, [](const auto& task) { return task.is_finished(); });
  // The task holds `app` by reference, so the application must outlive it; the client is shared
  // and the token copied.
  dev->relay_tasks.push_back(core::async::spawn_blocking(
      [&app, client = dev->host_client, stop, limits] { relay_host_events(app, client, stop, limits); }));
}

void stop_event_relay(desktop::App& app) {
  auto dev = app.state().try_get<DevState>();
  if (!dev) return;
  std::lock_guard lock(dev->relay_mutex);
  if (dev->relay_stop) dev->relay_stop->cancel();
  dev->relay_stop.reset();
}

namespace {

class DevHostEffects final : public DevHostSettings {
 public:
  DevHostEffects(desktop::App& app, RelayLimits limits) : app_(app), limits_(limits) {}

  void dev_mode_changed(bool on) override {
    auto dev = app_.state().try_get<DevState>();
    if (!dev) return;
    if (on) {
      start_event_relay(app_, limits_);
      auto started = call_host_method(*dev->host_client, "dev_mcp_start", nlohmann::ordered_json::object());
      if (!started)
        core::log::warn(kTarget, "Dev MCP didn't start: {}", core::error_detail(started.error()).value_or(""));
      return;
    }
    // The relay is told to stop first, as its loop would otherwise go on looking for a host.
    stop_event_relay(app_);
    if (auto host = find_running_host(*dev->host_client))
      (void)call_host(*host, "dev_mcp_stop", nlohmann::ordered_json::object());  // only asked: a host may be gone
  }

 private:
  desktop::App& app_;
  RelayLimits limits_;
};

}  // namespace

std::shared_ptr<DevHostSettings> dev_host_settings(desktop::App& app, RelayLimits limits) {
  return std::make_shared<DevHostEffects>(app, limits);
}

}  // namespace varu::app
