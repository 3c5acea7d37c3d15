/*
 * Keeps the usage-data state and its files in step. usage_data_manager loads the install id, the
 * remembered values and the queue, drops what is stale or refused, and notes a version change.
 * From then on changes are made in memory under the lock and mark the queue dirty, and
 * save_usage_queue later writes or removes the file. File work happens outside the lock, so the
 * save and the off switch each allow for the state changing meanwhile.
 */
#include "core/telemetry/telemetry.h"

#include <openssl/rand.h>

#include <random>

#include "base/ascii.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/security/date_order.h"
#include "core/security/text_rules.h"
#include "core/telemetry/recording.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::core::telemetry {
namespace {

constexpr std::string_view kLog = "varu_core::telemetry";
// 5,184,000 seconds are 60 days of 86,400 seconds, held here in milliseconds.
constexpr std::int64_t kStaleAfterMs = 5'184'000LL * 1000;

std::filesystem::path queue_path(const Telemetry& t) { return t.telemetry_dir() / "queue.json"; }

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// Brings the accepted spellings down to 32 hex digits and rebuilds the 8-4-4-4-12 form from them.
// Lowercasing comes first, so the prefix test also matches "URN:UUID:". With 36 characters the
// hyphens must stand at 8, 13, 18 and 23 and nowhere else; with 32 there are none. Any other
// length gives no value.
std::optional<std::string> canonical_uuid(std::string_view text) {
  std::string s(security::trim_unicode(text));
  s = base::lower_ascii(s);
  if (s.starts_with("urn:uuid:")) s = s.substr(9);
  else if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-')) return std::nullopt;
      if (!dash) hex.push_back(s[i]);
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return std::nullopt;
  }
  // This one check covers both lengths, as the loop above looks only at where the hyphens are.
  if (!security::lower_hex_of_length(hex, 32)) return std::nullopt;
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

json::ReadStatus read_record_into(const json::Value& v, Record& r) {
  const auto props = [&](const json::Value& f) -> json::ReadStatus {
    // Refuses props that aren't an object before converting them; a key repeated inside props
    // keeps its last value.
    VARU_TRY(f.object());
    r.props = nlohmann::json(VARU_TRY(f.to_json(json::Duplicates::LastWins)));
    return {};
  };
  return json::read_record(v, {.name = "Record", .positional = false},
                           {json::required("name", r.name), json::required("at", r.at), json::custom("props", props)});
}

}  // namespace
}  // namespace varu::core::telemetry

// Lets the JSON reader build a std::vector<Record>. The specialisation has to be declared before
// read_queue_file makes use of it, and in a namespace that encloses json, hence the namespace
// closed above and opened again below.
template <>
struct varu::core::json::Reader<varu::core::telemetry::Record> {
  static Read<varu::core::telemetry::Record> read(const Value& v) {
    varu::core::telemetry::Record r;
    VARU_TRY_VOID(varu::core::telemetry::read_record_into(v, r));
    return r;
  }
};

namespace varu::core::telemetry {

namespace {

// A new random version-4 UUID, lowercase and hyphenated.
std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;  // the system's generator, when OpenSSL's can't serve
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // 10. A byte of 0xFF becomes 0x4F in the first case and 0xBF in the second, so the digit at
  // index 19 is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace

std::string create_install_id(const std::filesystem::path& data_dir) {
  std::string id = new_uuid_v4();
  if (auto st = write_atomic(data_dir / "install-id", id); !st)
    log::warn(kLog, "couldn't save the install id: {}", st.error().to_string());
  // Returned even when the write failed: this run keeps the id, though the next start won't find
  // it on disk.
  return id;
}

std::string install_id(const std::filesystem::path& data_dir) {
  auto text = read_file_or_warn(data_dir / "install-id", kLog);
  if (!text) return create_install_id(data_dir);
  // A readable id is returned in canonical form while the file keeps its own spelling; text that
  // isn't an id is replaced.
  if (auto id = canonical_uuid(*text)) return *id;
  return create_install_id(data_dir);
}

bool drop_stale_events(std::deque<Record>& queue) {
  const std::int64_t cutoff = security::now_instant().ms - kStaleAfterMs;
  const auto before = queue.size();
  std::erase_if(queue, [&](const Record& r) {
    auto t = parse_rfc3339(r.at);
    if (!t) return true;
    const auto at = security::instant_of(*t);
    // Strictly later than the cutoff, so an event exactly 60 days old goes.
    return !(at > security::Instant{cutoff, 0});
  });
  return queue.size() != before;
}

void append_event(TelemetryState& state, Record record) {
  // Returns before touching the dirty flag, so a dropped event causes no save.
  if (!state.enabled) return;
  state.queue.push_back(std::move(record));
  while (state.queue.size() > kMaxQueuedEvents) state.queue.pop_front();
  state.dirty = true;
}

namespace {

// The text form of `state.json`.
std::string write_remembered(const Remembered& r) {
  nlohmann::ordered_json j;
  j["lastVersion"] = r.last_version ? nlohmann::ordered_json(*r.last_version) : nlohmann::ordered_json(nullptr);
  j["language"] = r.language ? nlohmann::ordered_json(*r.language) : nlohmann::ordered_json(nullptr);
  return j.dump(2);
}

}  // namespace

// Gives no value for broken JSON or a member of the wrong type, never a half-filled result.
std::optional<Remembered> read_remembered(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  Remembered r;
  auto st = json::read_record(doc->root(), {.name = "Remembered", .positional = false},
                              {json::field("lastVersion", r.last_version), json::field("language", r.language)});
  if (!st) return std::nullopt;
  return r;
}

nlohmann::ordered_json record_json(const Record& r) {
  // props is a nlohmann::json, whose members are sorted by name.
  nlohmann::ordered_json j;
  j["name"] = r.name;
  j["at"] = r.at;
  // Null props count as empty here.
  if (r.props.is_object() && !r.props.empty()) j["props"] = r.props;
  return j;
}

std::string write_queue_file(const std::deque<Record>& events) {
  nlohmann::ordered_json j;
  j["events"] = nlohmann::ordered_json::array();
  for (const auto& r : events) j["events"].push_back(record_json(r));
  // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// All or nothing: one record that doesn't read, such as one without "at", rejects the whole file.
// Whether an event is acceptable is judged later, record by record, in usage_data_manager.
std::optional<std::deque<Record>> read_queue_file(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  std::vector<Record> events;
  auto st = json::read_record(doc->root(), {.name = "QueueFile", .positional = false},
                              {json::required("events", events)});
  if (!st) return std::nullopt;
  return std::deque<Record>(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

}  // namespace

Telemetry::Telemetry(const std::filesystem::path& data_dir, std::shared_ptr<UsageSender> sender)
    : telemetry_dir_(data_dir / "telemetry"), root_dir_(data_dir), sender_(std::move(sender)) {}

std::string Telemetry::installation_id() const {
  std::lock_guard lock(mutex_);
  return state_.installation_id;
}

SystemSummary Telemetry::system() const {
  std::lock_guard lock(mutex_);
  return state_.system;
}

std::optional<InstanceFacts> Telemetry::instance_facts(const std::string& instance_id) const {
  std::lock_guard lock(mutex_);
  auto it = state_.instance_facts.find(instance_id);
  if (it == state_.instance_facts.end()) return std::nullopt;
  // A copy, because the entry may be replaced as soon as the lock is released.
  return it->second;
}

TelemetryState Telemetry::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Telemetry::remember_consent(std::optional<bool> consent) {
  std::lock_guard lock(mutex_);
  state_.consent = consent;
}

void Telemetry::set_instance_facts(const std::map<std::string, InstanceFacts>& facts) {
  std::lock_guard lock(mutex_);
  // Instances not named in the argument keep the facts they had.
  for (const auto& [id, f] : facts) state_.instance_facts[id] = f;
}

bool Telemetry::first_report(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto& reported = state_.reported_tasks;
  // Tested before the insert, so the set can reach 1001 ids. The next call then empties it, and an
  // id reported earlier counts as first again.
  if (reported.size() > 1000) reported.clear();
  return reported.insert(task_id).second;
}

void Telemetry::remember_language(const std::string& language) {
  std::string bytes;
  bool was_set = false;
  {
    std::lock_guard lock(mutex_);
    state_.system.language = language;
    auto& remembered = state_.remembered;
    // The system's language is already updated at this point; only the event and the file are
    // skipped.
    if (remembered.language == language) return;
    was_set = remembered.language.has_value();
    remembered.language = language;
    bytes = write_remembered(remembered);
  }
  // The first language set isn't a change.
  if (was_set) record_usage_event(*this, event::LanguageChanged{language});
  if (auto saved = write_atomic(telemetry_dir_ / "state.json", bytes); !saved)
    log::warn(kLog, "couldn't save the usage data state: {}", saved.error().to_string());
}

std::shared_ptr<Telemetry> usage_data_manager(const std::filesystem::path& data_dir, bool enabled,
                                              SystemSummary system, std::shared_ptr<UsageSender> sender) {
  auto t = std::make_shared<Telemetry>(data_dir, std::move(sender));
  std::string id = install_id(data_dir);
  const auto state_file = read_file_or_warn(t->telemetry_dir() / "state.json", kLog);
  std::optional<std::string> queue_file;
  if (enabled)
    queue_file = read_file_or_warn(queue_path(*t), kLog);
  else
    remove_quietly(queue_path(*t));
  // Yields the new text of state.json, or no value when the version is unchanged and the file can
  // stay as it is.
  std::optional<std::string> text = t->with_state([&](TelemetryState& s) -> std::optional<std::string> {
    s.installation_id = std::move(id);
    // An unreadable file counts as nothing remembered, so the version is stored as on a first
    // start and no update is recorded.
    if (state_file) s.remembered = read_remembered(*state_file).value_or(Remembered{});
    if (enabled) {
      if (queue_file) {
        for (auto& r : read_queue_file(*queue_file).value_or(std::deque<Record>{}))
          if (!usage_event_name(r)) s.queue.push_back(std::move(r));
      }
      // Stale events go first, so the limit counts only those worth keeping.
      drop_stale_events(s.queue);
      while (s.queue.size() > kMaxQueuedEvents) s.queue.pop_front();
    }
    s.system = std::move(system);
    // Set before append_event below, which reads it: with usage data off the update event is
    // dropped, yet the new version is still remembered.
    s.enabled = enabled;

    const std::string& version = s.system.launcher_version;
    if (s.remembered.last_version == version) return std::nullopt;
    if (s.remembered.last_version) {
      Record r = usage_event_props(event::UpdateInstalled{*s.remembered.last_version, version}, now_rfc3339());
      if (auto reason = usage_event_name(r))
        log::debug(kLog, "usage data: {} left out ({})", r.name, *reason);
      else
        append_event(s, std::move(r));
    }
    // Only now overwritten, since the event above needs the old value, for example from 0.2.9 to
    // 0.3.0.
    s.remembered.last_version = version;
    return write_remembered(s.remembered);
  });
  if (!text) return t;
  if (auto st = write_atomic(t->telemetry_dir() / "state.json", *text); !st)
    log::warn(kLog, "couldn't save the usage data state: {}", st.error().to_string());
  return t;
}

void telemetry_clear_queue(Telemetry& telemetry, std::optional<bool> consent) {
  const bool enabled = telemetry.with_state([&](TelemetryState& s) {
    s.consent = consent;
    s.enabled = usage_data_enabled(consent);
    if (s.enabled) return true;
    s.queue.clear();
    // Goes up here as in install_id_reset, so a number taken earlier shows that the queue has been
    // emptied since.
    ++s.generation;
    // Nothing is left to save, because the file is removed directly below.
    s.dirty = false;
    return false;
  });
  if (enabled) return;
  remove_quietly(queue_path(telemetry));
}

void save_usage_queue(Telemetry& telemetry) {
  std::optional<std::string> text;
  const bool dirty = telemetry.with_state([&](TelemetryState& s) {
    if (!s.dirty) return false;
    // Cleared together with taking the text. An event added during the write sets it again and is
    // picked up by the next save.
    s.dirty = false;
    if (s.enabled && !s.queue.empty()) text = write_queue_file(s.queue);
    return true;
  });
  if (!dirty) return;
  const auto path = queue_path(telemetry);
  // Callers are on the blocking pool but for the exit flush, which runs on
  // the main thread at exit: each may block on the file.
  const Status done = [&]() -> Status {
    if (text) return write_atomic(path, *text);
    std::error_code ec;
    // A file that is already gone isn't an error: remove reports false and leaves ec clear.
    std::filesystem::remove(path, ec);
    if (ec) return fail(CoreError::io(path, ec));
    return {};
  }();
  if (!done) {
    log::warn(kLog, "couldn't save the usage data queue: {}", done.error().to_string());
    telemetry.with_state([](TelemetryState& s) { s.dirty = true; });
  }
  // Usage data may have been switched off during the write, and telemetry_clear_queue may have
  // removed the file before the write put it back. Looking again afterwards removes it in that
  // case.
  const bool enabled = telemetry.with_state([](const TelemetryState& s) { return s.enabled; });
  if (!enabled) remove_quietly(path);
}

}  // namespace varu::core::telemetry
