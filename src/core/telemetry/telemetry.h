// The usage-data state: the anonymous install id, the bounded queue of usage
// events that survives restarts (`queue.json`), the remembered launcher
// version and UI language (`state.json`), the user's usage-data switch and
// the system facts every upload carries. One shared `Telemetry` per process.
//
// The state is held under the object's lock only for short in-memory work,
// never across file work or a wait; `send_lock` serialises upload runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "core/async/mutex.h"
#include "core/sys.h"
#include "core/telemetry/usage_event.h"

namespace varu::core::telemetry {

inline constexpr std::size_t kMaxQueuedEvents = 1000;

// What the uploader's service said about one batch.
struct SendOutcome {
  enum class Kind { Accepted, Refused, RetryLater };
  Kind kind = Kind::Accepted;
  std::string message;                        // Refused
  std::optional<std::chrono::seconds> delay;  // RetryLater
};

// Sends one upload body; never fails otherwise.
class UsageSender {
 public:
  virtual ~UsageSender() = default;
  virtual SendOutcome send(const std::string& body) = 0;
};

struct Remembered {
  std::optional<std::string> last_version;
  std::optional<std::string> language;
  bool operator==(const Remembered&) const = default;
};

// The facts the application's usage reports keep per instance.
struct InstanceFacts {
  std::string game_version;
  std::optional<std::string> loader;  // the loader kind; absent when unknown
};

struct TelemetryState {
  std::string installation_id;
  SystemSummary system;
  std::deque<Record> queue;  // oldest first, at most kMaxQueuedEvents
  Remembered remembered;
  std::optional<std::chrono::steady_clock::time_point> not_before;
  std::map<std::string, InstanceFacts> instance_facts;
  std::set<std::string> reported_tasks;
  std::uint64_t generation = 0;
  bool dirty = false;
  // The user's answer: true, false, or not decided (on until decided).
  std::optional<bool> consent;
  bool enabled = true;
};

// The process's usage data. Its state is held under one lock, only for
// short in-memory work, never across file work or a wait.
class Telemetry {
 public:
  // For the data folder `data_dir` ("telemetry" inside it); `sender` is none
  // when the service API is off. Reads nothing: see `usage_data_manager`.
  Telemetry(const std::filesystem::path& data_dir, std::shared_ptr<UsageSender> sender);

  const std::filesystem::path& telemetry_dir() const { return telemetry_dir_; }
  const std::filesystem::path& root_dir() const { return root_dir_; }
  UsageSender* sender() const { return sender_.get(); }

  std::string installation_id() const;
  SystemSummary system() const;
  std::optional<InstanceFacts> instance_facts(const std::string& instance_id) const;
  // A copy of the whole state.
  TelemetryState snapshot() const;

  // The user's answer as stored (true, false or not decided), the switch
  // left as it is.
  void remember_consent(std::optional<bool> consent);
  // Replaces the facts of each instance named.
  void set_instance_facts(const std::map<std::string, InstanceFacts>& facts);
  // True the first time a task id is reported; the set is forgotten when it
  // grows beyond 1000 ids.
  bool first_report(const std::string& task_id);
  // Makes `language` the system's language and, when it isn't the remembered
  // one, records `language_changed` if it replaces a remembered language (a
  // change, not the first choice) and remembers it in `state.json` (a failed
  // write is logged).
  void remember_language(const std::string& language);

  // Runs `f` on the state under the lock: the usage data's own short
  // in-memory work (the queue rules, the uploader, tests).
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }
  template <class F>
  decltype(auto) with_state(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(state_));
  }

  // Held by an upload run from its start to after its final save.
  async::Mutex<std::monostate> send_lock;

 private:
  std::filesystem::path telemetry_dir_;
  std::filesystem::path root_dir_;
  std::shared_ptr<UsageSender> sender_;
  mutable std::mutex mutex_;
  TelemetryState state_;
};

// The switch from the `usageData` setting: on unless it is false (null,
// never answered, counts as on).
inline bool usage_data_enabled(std::optional<bool> setting) { return setting.value_or(true); }

// Loads or creates everything at set-up; never fails.
std::shared_ptr<Telemetry> usage_data_manager(const std::filesystem::path& data_dir, bool enabled,
                                              SystemSummary system, std::shared_ptr<UsageSender> sender);

// Reads the install id (any RFC 4122 text form), or makes and stores a new one.
std::string install_id(const std::filesystem::path& data_dir);
// Makes a new version-4 id and stores it; a failed write is logged.
std::string create_install_id(const std::filesystem::path& data_dir);

// Removes events 60 days old or older, or whose time doesn't read. True when
// any was removed.
bool drop_stale_events(std::deque<Record>& queue);

// The append rule (call inside `with_state`): dropped while usage data is off,
// else queued with the oldest removed beyond the limit.
void append_event(TelemetryState& state, Record record);

// Stores the user's answer (true, false, or not decided, which counts as on);
// false empties the queue and removes the file.
void telemetry_clear_queue(Telemetry& telemetry, std::optional<bool> consent);

// Brings `queue.json` in line with the queue when it changed.
void save_usage_queue(Telemetry& telemetry);

// The two files' text forms.
std::optional<Remembered> read_remembered(std::string_view text);
std::string write_queue_file(const std::deque<Record>& events);
// A record as written: name, at, then props (left out when empty).
nlohmann::ordered_json record_json(const Record& r);

}  // namespace varu::core::telemetry
