/*
 * Renders dev manager events and task records as named JSON text and feeds them to broadcast
 * senders. Every kind but ActionEvent is built as a JSON value by payload and dumped by compact;
 * an action is appended straight to the text. For an action's output the sink first waits on a
 * HeldOutput count, adds the text's size to it, and relies on the event's deleter to give the
 * bytes back. An event that can't be written still goes out, with its name and key but empty data.
 */
#include "dev/host/dev_events.h"

#include <nlohmann/json.hpp>

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "core/async/wait.h"
#include "core/json/string_escape.h"
#include "core/json/writer.h"
#include "core/overload.h"
#include "core/task.h"
#include "core/util/utf8.h"
#include "dev/share/share_status.h"
#include "dev/workspace/action_runs.h"

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// Names by kind, in the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<DevEvent>> kNames = {
    "dev_server_state", "dev_log",        "dev_stats",   "dev_exception",          "dev_deploy",
    "dev_servers_changed", "dev_mcp_call", "dev_client_state", "dev_client_stats", "dev_clients_changed",
    "dev_action",       "dev_workspaces_changed", "dev_test", "dev_share"};

// A missing key therefore means false to the reader.
void put_flag(J& o, const char* key, bool set) {
  if (set) o[key] = true;
}

// Compact JSON text. Text that isn't valid UTF-8 (a console line, a path)
// is written with replacement characters rather than losing the event.
std::string compact(const J& value) { return value.dump(-1, ' ', false, J::error_handler_t::replace); }

// Text goes in as raw bytes here; compact replaces invalid UTF-8 when the whole value is dumped. A
// line whose segment list is present but empty still gets "segments":[].
J console_line_json(const ConsoleLine& line) {
  J o = J::object();
  o["seq"] = line.seq;
  o["t"] = line.t;
  if (line.level) o["level"] = log_level_name(*line.level);
  o["text"] = line.text;
  if (line.segments) {
    J segments = J::array();
    for (const auto& s : *line.segments) segments.push_back(segment_json(s));
    o["segments"] = std::move(segments);
  }
  put_flag(o, "err", line.err);
  return o;
}

J deploy_json(const DeployEvent& e) { return deploy_result_json(e); }

// Each alternative has its own lambda and there is no generic one, so a kind added to the variant
// fails to compile until it is given a payload here.
J payload(const DevEvent& event) {
  return std::visit(
      core::Overload{
          [](const ServerStateEvent& e) {
            J o{{"serverId", e.server_id}, {"state", e.state}};
            core::json::put(o, "pid", e.pid, core::json::Absent::Omit);
            core::json::put(o, "startupMs", e.startup_ms, core::json::Absent::Omit);
            core::json::put(o, "exitCode", e.exit_code, core::json::Absent::Omit);
            core::json::put(o, "run", e.run, core::json::Absent::Omit);
            return o;
          },
          [](const LogEvent& e) {
            J lines = J::array();
            for (const auto& line : e.lines) lines.push_back(console_line_json(line));
            return J{{"serverId", e.server_id}, {"lines", std::move(lines)}};
          },
          [](const StatsEvent& e) { return J{{"serverId", e.server_id}, {"sample", write_server_stats(e.sample)}}; },
          [](const ExceptionEvent& e) {
            return J{{"serverId", e.server_id}, {"group", write_exception_group(e.group)}};
          },
          [](const DeployEvent& e) { return deploy_json(e); },
          [](const ServersChangedEvent& e) {
            // Starts as an array so that an empty list is written as [] and not as null.
            J out = J::array();
            for (const auto& s : e.servers) out.push_back(server_info_json(s));
            return out;
          },
          [](const McpCallEvent& e) {
            J o{{"tool", e.tool}};
            // Put between "tool" and "ok" because ordered_json keeps insertion order; adding it
            // after the others would move the key.
            core::json::put(o, "serverId", e.server_id, core::json::Absent::Omit);
            o["ok"] = e.ok;
            o["ms"] = e.ms;
            o["t"] = e.t;
            return o;
          },
          [](const ClientStateEvent& e) {
            J o{{"clientId", e.client_id}, {"state", client_state_name(e.state)}};
            core::json::put(o, "pid", e.pid, core::json::Absent::Omit);
            core::json::put(o, "launchMs", e.launch_ms, core::json::Absent::Omit);
            core::json::put(o, "error", e.error, core::json::Absent::Omit);
            return o;
          },
          [](const ClientStatsEvent& e) {
            return J{{"clientId", e.client_id}, {"sample", write_server_stats(e.sample)}};
          },
          [](const ClientsChangedEvent& e) {
            J out = J::array();
            for (const auto& c : e.clients) out.push_back(client_info_json(c));
            return out;
          },
          // Written as text by `write_action_event`, never through here.
          [](const ActionEvent&) { return J(); },
          [](const WorkspacesChangedEvent& e) { return e.workspaces.is_array() ? e.workspaces : J::array(); },
          [](const TestEvent& e) { return write_test_status(e.status); },
          [](const ShareEvent& e) { return write_share_status(e.status); },
      },
      event);
}

// The generic lambda takes every kind not listed, so a new server-scoped kind compiles without a
// key until it is added here. An action gets no key even when it belongs to a deploy run with a
// server id.
std::optional<std::string> server_key(const DevEvent& event) {
  return std::visit(core::Overload{
                        [](const ServerStateEvent& e) -> std::optional<std::string> { return e.server_id; },
                        [](const LogEvent& e) -> std::optional<std::string> { return e.server_id; },
                        [](const StatsEvent& e) -> std::optional<std::string> { return e.server_id; },
                        [](const ExceptionEvent& e) -> std::optional<std::string> { return e.server_id; },
                        [](const DeployEvent& e) -> std::optional<std::string> { return e.server_id; },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    event);
}

// Whether every line is valid UTF-8: lines known to be so, or else one
// check of the whole text (a valid text whose non-empty lines each start a
// character splits only between characters, so each line is valid too).
bool every_line_valid(const OutputLines& lines) {
  if (lines.known_valid()) return true;
  if (!core::utf8_valid(lines.text())) return false;
  // The text can be valid while a line is not: with "é" (C3 A9) split over two lines, the second
  // starts with A9, and A9 & C0 is 80, a continuation byte. Empty lines have no first byte to read
  // and are skipped.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.empty() && (static_cast<unsigned char>(line.front()) & 0xC0) == 0x80) return false;
  }
  return true;
}

// An action's output event carries up to a run's whole output of an
// interval: its lines are written straight into the text, not built as a
// JSON value first: runId, workspace, action, phase, a deploy run's
// serverId, projectId, trigger and waitsFor, then lines and result when
// there are any.
void write_action_event(const ActionEvent& e, std::string& out) {
  J head{{"runId", e.run_id}, {"workspace", e.workspace}, {"action", e.action}, {"phase", action_phase_name(e.phase)}};
  if (e.deploy_of) {
    head["serverId"] = e.deploy_of->server_id;
    head["projectId"] = e.deploy_of->project_id;
    head["trigger"] = e.deploy_of->trigger;
  }
  if (e.waits_for) {
    head["waitsFor"] =
        J{{"runId", e.waits_for->run_id}, {"projectId", e.waits_for->project_id}, {"trigger", e.waits_for->trigger}};
  }
  // The head always has members, so each later part can start with a comma. Everything is
  // appended, so text already in the buffer stays in front.
  out += compact(head);
  out.pop_back();  // the closing brace: more keys follow
  if (!e.lines.empty()) {
    const OutputLines& lines = e.lines;
    // Three bytes a line cover two quotes and a comma, and 16 covers the key, brackets and closing
    // brace: 100 lines of 5000 bytes in all reserve 5316 more. Escapes or a result may still grow
    // the buffer.
    out.reserve(out.size() + lines.text().size() + 3 * lines.size() + 16);
    out += ",\"lines\":[";
    // Valid output is written in one pass from the joined text and its line ends. Otherwise each
    // line is checked alone, so only the invalid ones are copied and repaired.
    if (every_line_valid(lines)) {
      core::json::append_strings(out, lines.text(), lines.ends());
    } else {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out.push_back(',');
        const std::string_view line = lines[i];
        if (core::utf8_valid(line)) {
          core::json::append_string(out, line);
        } else {
          core::json::append_string(out, core::utf8_lossy(line));
        }
      }
    }
    out.push_back(']');
  }
  if (e.result) {
    out += ",\"result\":";
    out += compact(action_result_json(*e.result));
  }
  out.push_back('}');
}

// The output payload bytes that the channel or a stream still holds.
class HeldOutput {
 public:
  // Blocks the raising thread while too much is held. The limit is soft: it is checked before the
  // caller's own bytes are added, so a 5 MiB event passes when the count is at or under a 2 MiB
  // limit, and several callers may pass together.
  void wait_for_room(const OutputHold& hold) {
    std::unique_lock lock(mutex_);
    if (bytes_ <= hold.bytes) {
      stalled_ = false;
      return;
    }
    // An earlier wait ran out and the count is still over the limit: go on at once, or each
    // further event would cost a full wait. Only a call that finds room clears the mark.
    if (stalled_) return;
    auto room = core::async::detail::wait_until(lock, room_, core::async::Until::timeout(hold.wait),
                                                [&] { return bytes_ <= hold.bytes; });
    if (!room) stalled_ = true;
  }
  void add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
  }
  // Must be given exactly what add was given, since the unsigned count would wrap below zero.
  // Waiters are notified after the lock is dropped, so they can take it immediately, and all of
  // them, as more than one sink call may be waiting.
  void release(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      bytes_ -= bytes;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any room_;
  std::size_t bytes_ = 0;  // guarded by mutex_
  bool stalled_ = false;   // guarded by mutex_
};

}  // namespace

// Looks the name up by position, so kNames must change together with the variant. A missing last
// entry would still compile and give an empty name.
std::string_view dev_event_kind_name(const DevEvent& event) { return kNames[event.index()]; }

core::Status write_dev_event(const DevEvent& event, std::string& out) {
  try {
    // Must be handled before payload, whose ActionEvent branch yields only null.
    if (const auto* action = std::get_if<ActionEvent>(&event)) {
      write_action_event(*action, out);
      return {};
    }
    out += compact(payload(event));
    return {};
  } catch (const std::exception& e) {
    return core::fail(core::CoreError::json(std::string(dev_event_kind_name(event)), e.what()));
  }
}

HostEvent dev_event_name(DevEvent event) {
  HostEvent rendered{.name = std::string(dev_event_kind_name(event)), .data = {}, .key = server_key(event)};
  // An action event that fails midway may have left half an object in the text, so it is cleared
  // rather than sent broken.
  if (!write_dev_event(event, rendered.data)) rendered.data.clear();
  return rendered;
}

DevEventSink dev_event_sink(HostEventSender events, std::optional<HostEventSender> notices, OutputHold hold) {
  // Shared by the sink and the deleter of each counted event, so the count outlives the sink while
  // a stream still holds events.
  auto held = std::make_shared<HeldOutput>();
  return [events = std::move(events), notices = std::move(notices), hold, held](DevEvent event) mutable {
    const auto* action = std::get_if<ActionEvent>(&event);
    // Worked out before the event is moved from, because action points into it.
    const bool output = action != nullptr && action->phase == ActionPhase::Output;
    SharedHostEvent rendered;
    // With no receivers nothing can pile up, so there is no wait and no counting. Other kinds and
    // the other phases of an action never wait either.
    if (output && events.receiver_count() > 0) {
      HostEvent text = dev_event_name(std::move(event));
      held->wait_for_room(hold);
      // The bytes count as held until the last stream lets the event go.
      const std::size_t bytes = text.data.size();
      // Counted before the shared pointer exists: its deleter releases the bytes, and it runs even
      // if constructing the pointer throws.
      held->add(bytes);
      rendered = SharedHostEvent(new HostEvent(std::move(text)), [held, bytes](const HostEvent* e) {
        delete e;
        held->release(bytes);
      });
    } else {
      rendered = std::make_shared<const HostEvent>(dev_event_name(std::move(event)));
    }
    // Goes first because the send below moves the event away. It is a separate event, so a slow
    // notice reader doesn't keep the payload's bytes counted as held.
    if (notices && notices->receiver_count() > 0)
      notices->send(std::make_shared<const HostEvent>(HostEvent{.name = rendered->name, .data = {}, .key = rendered->key}));
    events.send(std::move(rendered));
  };
}

HostEvent task_host_event(const core::TaskRecord& record) {
  HostEvent rendered{.name = "task", .data = {}, .key = std::nullopt};
  try {
    rendered.data = compact(core::write_task_record_json(record));
  } catch (const std::exception&) {
    rendered.data.clear();  // sent without its payload, as any event that can't be written
  }
  return rendered;
}

// Records go out without any wait on held output, so a slow stream doesn't delay the task that
// reports.
core::TaskSink task_event_sink(HostEventSender events) {
  return [events = std::move(events)](const core::TaskRecord& record) mutable {
    events.send(std::make_shared<const HostEvent>(task_host_event(record)));
  };
}

}  // namespace varu::dev
