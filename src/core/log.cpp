/*
 * Takes an event through a filter, renders it as one line and hands that line to each active
 * output. Filter and outputs form one immutable state behind a mutex-guarded pointer; `configure`
 * and `reset` replace it whole, while writers go on with the snapshot they loaded. Messages and
 * field values pass the redactions first and the control-character escapes second, and open spans
 * come from a thread-local stack. The two install calls share a once-only flag, so the first of
 * them decides the set-up.
 */
#include "core/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/ascii.h"
#include "core/ignore.h"

namespace varu::core::log {

namespace {

// Indexed by the number of a `Level`, as the colours below are, so both must follow the order of
// that enum: Warn is 3.
constexpr const char* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
constexpr const char* kLevelColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kResetColour = "\x1b[0m";

// One output and whether it gets colour codes.
struct Output {
  std::shared_ptr<spdlog::sinks::sink> sink;
  bool colour = false;
};

// The active configuration, swapped whole; writers hold a snapshot.
struct State {
  Filter filter;
  std::vector<Output> outputs;
};

std::shared_ptr<spdlog::sinks::sink> stderr_sink() {
  // One sink serves every state that writes to standard error. Its pattern is the bare text, since
  // `format_line` has already put in time and level.
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    s->set_pattern("%v");
    return s;
  }();
  return sink;
}

std::shared_ptr<const State> default_state() {
  return std::make_shared<const State>(State{*Filter::parse("warn"), {Output{stderr_sink(), false}}});
}

// The state in force. A mutex guards the pointer instead of
// std::atomic<std::shared_ptr>: GCC 12's atomic load releases its lock with a
// relaxed store, so its read of the pointer is not ordered before the next
// store's write (a data race). Never destroyed: tasks of the process-wide
// runtime may still log while the process exits.
class CurrentState {
 public:
  // The copy keeps its state and sinks alive for the caller, even if another thread stores a new
  // one right after.
  std::shared_ptr<const State> load() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void store(std::shared_ptr<const State> s) {
    std::lock_guard lock(mutex_);
    // After the swap the parameter `s` holds the old state, and parameters outlive the function's
    // locals, the lock among them.
    state_.swap(s);
    // The old state (its sinks) goes outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const State> state_ = default_state();
};

CurrentState& state() {
  static CurrentState* s = new CurrentState();
  return *s;
}

// The most verbose level any directive enables, or -1 when everything is
// off: a quick refusal before the state is loaded.
std::atomic<int>& most_verbose_level() {
  static std::atomic<int> v{static_cast<int>(Level::Warn)};
  return v;
}

void install_state(std::shared_ptr<const State> s) {
  // Writers are serialised so the quick level and the state always match
  // once a configuration is done.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const auto mv = s->filter.most_verbose();
  // With everything off the number is 5, one above Error, so `enabled` refuses each level without
  // loading the state. The filter is read before `s` is moved away below.
  most_verbose_level().store(mv ? static_cast<int>(*mv) : static_cast<int>(Level::Error) + 1);
  state().store(std::move(s));
}

struct Redactions {
  std::shared_mutex mutex;
  std::vector<std::pair<std::uint64_t, Redaction>> passes;
  std::uint64_t next_id = 1;
};

Redactions& redactions() {
  // Never destroyed, as the state: lines logged during exit still pass here.
  static Redactions* r = new Redactions();
  return *r;
}

void redact(std::string& text) {
  auto& r = redactions();
  std::shared_lock lock(r.mutex);
  // Runs under the shared lock, so threads can redact at the same time, but a pass must not add or
  // remove passes or log: that would lock the same mutex again on this thread.
  for (const auto& [id, pass] : r.passes) pass(text);
}

// Control characters written as escapes ("\n", "\r", "\x1b", C1 controls
// as "\u009b"), so that no text from outside (a file name, a server's
// answer) can end a line early, forge one, or steer a terminal. Tabs stay.
void escape_controls(std::string& text) {
  const auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7f; };
  bool needed = false;
  for (std::size_t i = 0; i < text.size() && !needed; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls, U+0080 to U+009F, are 0xC2 and then 0x80 to 0x9F in UTF-8, which the mask 0xE0
    // tests: 0xC2 0x9B matches, while 0xC2 0xA9 (©) does not.
    needed = (!plain(c) && c != '\t') ||
             (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80);
  }
  if (!needed) return;
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else if (plain(c) || c == '\t') {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  text = std::move(out);
}

// Spans of this thread, already rendered as "name{field=value}" (redacted).
thread_local std::vector<std::string> t_spans;

std::string render_fields(const Fields& fields, std::string_view separator) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += separator;
    std::string v = value;
    // Redaction sees the value as given. Escaping first would turn a line feed inside a secret
    // into two characters, and a pass looking for the raw text would miss it.
    redact(v);
    escape_controls(v);
    out += name;
    out += '=';
    out += v;
  }
  return out;
}

std::string timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1'000'000);
}

// Nothing is returned both for "off" and for an unknown word; `off` tells them apart, so callers
// must look at it.
std::optional<Level> parse_level(std::string_view word, bool& off) {
  const std::string lower = base::lower_ascii(word);
  off = false;
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") off = true;
  return std::nullopt;
}

std::string_view trim(std::string_view s) { return base::trim_ascii_space(s); }

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return base::is_ascii_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

struct Installed {
  std::mutex mutex;
  bool done = false;
  std::optional<std::filesystem::path> file;
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

// ---- filter ----

std::optional<Filter> Filter::parse(std::string_view text) {
  if (trim(text).empty()) return std::nullopt;
  Filter f;
  bool any = false;
  std::size_t start = 0;
  // The last piece ends at the text's size, which moves `start` one past it and ends the loop:
  // "info,curl=warn" (14 characters) gives `start` 0, 5, then 15. A trailing comma leaves an empty
  // piece, which is skipped.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view d = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (d.empty()) continue;
    any = true;
    const std::size_t eq = d.find('=');
    bool off = false;
    if (eq == std::string_view::npos) {
      // Level words are tried before targets, so a bare "info" is never a target name. For "off"
      // `level` is empty, and storing it turns the default off; a later bare level replaces an
      // earlier one.
      if (auto level = parse_level(d, off); level || off) {
        f.default_ = level;
      } else if (valid_target(d)) {
        f.set(d, Level::Trace);
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim(d.substr(0, eq));
    const std::string_view word = trim(d.substr(eq + 1));
    auto level = parse_level(word, off);
    if (!valid_target(target) || (!level && !off)) return std::nullopt;
    f.set(target, level);
  }
  if (!any) return std::nullopt;
  // Longest target first, so the first match is the most specific one.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

Filter Filter::from_env(const char* variable, std::string_view fallback) {
  if (const char* v = std::getenv(variable)) {
    if (auto f = parse(v)) return *f;
  }
  return *parse(fallback);
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first covering directive decides, even when it refuses: with "info,curl=off" an error
    // from curl::x is dropped and `default_` is not consulted.
    if (covers(d.target, target)) return d.level && level >= *d.level;
  }
  return default_ && level >= *default_;
}

std::optional<Level> Filter::most_verbose() const {
  std::optional<Level> best = default_;
  for (const auto& d : directives_) {
    // Levels grow with severity, so the smallest is the most verbose: "warn,a=debug,b=off" gives
    // Debug.
    if (d.level && (!best || *d.level < *best)) best = d.level;
  }
  return best;
}

void Filter::set(std::string_view target, std::optional<Level> level) {
  // A later directive for the same target replaces the earlier one.
  for (auto& d : directives_) {
    if (d.target == target) {
      d.level = level;
      return;
    }
  }
  directives_.push_back({std::string(target), level});
}

// ---- events ----

bool enabled(Level level, std::string_view target) {
  // Relaxed order is enough because this number guards no other data; an event that passes is
  // still judged by the state's own filter.
  if (static_cast<int>(level) < most_verbose_level().load(std::memory_order_relaxed)) return false;
  return state().load()->filter.enabled(level, target);
}

std::string format_line(Level level, std::string_view target, std::string_view message, const Fields& fields,
                        bool colour) {
  std::string body(message);
  redact(body);
  escape_controls(body);
  const std::string extra = render_fields(fields, " ");
  const int li = static_cast<int>(level);
  std::string line;
  line.reserve(64 + body.size() + extra.size());
  if (colour) {
    line += fmt::format("{}{}{} {}{:>5}{} ", kDim, timestamp_now(), kResetColour, kLevelColours[li], kLevelNames[li],
                        kResetColour);
    // Spans run from outermost to innermost, each closed by a colon, and one space follows the
    // last: "a:b: target: text".
    for (const auto& s : t_spans) line += fmt::format("{}{}{}:", kBold, s, kResetColour);
    if (!t_spans.empty()) line += ' ';
    line += fmt::format("{}{}:{} ", kDim, target, kResetColour);
  } else {
    line += fmt::format("{} {:>5} ", timestamp_now(), kLevelNames[li]);
    for (const auto& s : t_spans) line += s + ":";
    if (!t_spans.empty()) line += ' ';
    line += fmt::format("{}: ", target);
  }
  line += body;
  if (!extra.empty()) {
    line += ' ';
    line += extra;
  }
  return line;
}

void write(Level level, std::string_view target, std::string_view message) { write(level, target, message, {}); }

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  const auto s = state().load();
  std::optional<std::string> plain, coloured;
  for (const auto& out : s->outputs) {
    // Each form is rendered at most once per event, when the first output that wants it comes up,
    // so outputs of the same kind get the same time stamp.
    auto& line = out.colour ? coloured : plain;
    if (!line) line = format_line(level, target, message, fields, out.colour);
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 spdlog::level::info, spdlog::string_view_t(line->data(), line->size()));
    try {
      out.sink->log(msg);
      out.sink->flush();
    } catch (...) {
      // A log line that can't be written is dropped; logging never fails the caller.
    }
  }
}

Span::Span(std::string_view name, const Fields& fields) {
  std::string rendered(name);
  if (!fields.empty()) rendered += "{" + render_fields(fields, " ") + "}";
  t_spans.push_back(std::move(rendered));
}

// Pops the newest entry, whichever span that is, so spans must end in reverse order and on the
// thread that opened them; scoped locals do both.
Span::~Span() { t_spans.pop_back(); }

// ---- outputs ----

Status configure(const Config& config) {
  State s{config.filter, {}};
  if (config.file) {
    try {
      auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file->string(), /*truncate=*/false);
      file->set_pattern("%v");
      s.outputs.push_back(Output{std::move(file), false});
    } catch (const spdlog::spdlog_ex& ex) {
      const int err = errno != 0 ? errno : EIO;  // the failed open's errno
      return fail(CoreError::io(*config.file, IoSource(std::error_code(err, std::generic_category()), ex.what())));
    }
  }
  if (config.to_stderr) s.outputs.push_back(Output{stderr_sink(), config.stderr_colour});
  install_state(std::make_shared<const State>(std::move(s)));
  return {};
}

void reset() { install_state(default_state()); }

// ---- redaction ----

std::uint64_t add_redaction(Redaction pass) {
  auto& r = redactions();
  std::unique_lock lock(r.mutex);
  // Ids start at 1 and are not reused, so removing an old id twice can't take out a newer pass.
  const std::uint64_t id = r.next_id++;
  r.passes.emplace_back(id, std::move(pass));
  return id;
}

void remove_redaction(std::uint64_t id) {
  auto& r = redactions();
  // Waits for lines being redacted, so once this returns the removed pass is no longer running and
  // what it refers to can be destroyed.
  std::unique_lock lock(r.mutex);
  std::erase_if(r.passes, [id](const auto& p) { return p.first == id; });
}

// ---- the application's and the dev host's set-up ----

bool colour_allowed() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

void rotate_log(const std::filesystem::path& file, const std::filesystem::path& aside) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size <= kLogRotateSize) return;
  std::filesystem::rename(file, aside, ec);
}

void rotate_log_file(const std::filesystem::path& logs_dir) {
  rotate_log(logs_dir / "launcher.log", logs_dir / "launcher.old.log");
}

std::optional<std::filesystem::path> install_app_logging(const std::optional<std::filesystem::path>& data_root) {
  auto& inst = installed();
  std::lock_guard lock(inst.mutex);
  if (inst.done) return inst.file;
  // Set before the work, so a set-up that falls back to standard error is final and not tried
  // again.
  inst.done = true;

  Config config;
  config.filter = Filter::from_env("VARU_LOG", kAppDefaultFilter);
  config.stderr_colour = colour_allowed();
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (data_root) {
    const auto logs = *data_root / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    // Must come before `configure` opens the file: a sink that is already open would go on writing
    // to the renamed one.
    rotate_log_file(logs);
    config.file = logs / "launcher.log";
    config.to_stderr = terminal;
    // A folder that could not be created shows up here as a failed open, and control goes on to
    // the fallback.
    if (configure(config)) {
      inst.file = config.file;
      return inst.file;
    }
  }
  // The fallback keeps the filter and colour choice but drops the path, and turns standard error
  // on even when it is no terminal.
  config.file.reset();
  config.to_stderr = true;
  ignore(configure(config), "standard error alone can't fail to open");
  return std::nullopt;
}

void install_dev_host_logging() {
  auto& inst = installed();
  std::lock_guard lock(inst.mutex);
  // The flag is shared with `install_app_logging`, so whichever call comes first wins; here `file`
  // stays empty and `log_file_path` gives nothing.
  if (inst.done) return;
  inst.done = true;
  Config config;
  config.filter = Filter::from_env("VARU_LOG", kDevHostDefaultFilter);
  config.stderr_colour = false;
  ignore(configure(config), "standard error alone can't fail to open");
}

std::optional<std::filesystem::path> log_file_path() {
  auto& inst = installed();
  std::lock_guard lock(inst.mutex);
  return inst.file;
}

}  // namespace varu::core::log
