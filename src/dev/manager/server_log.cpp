/*
 * Answers a query for a server's log from one of three sources: the console store of a run held
 * here, the file `logs/latest.log`, or the server's steward. `read_server_log` checks the query
 * into a `Filters` value and picks the source; `server_log` adds the plain text form where it is
 * asked for. The console and the file are filtered line by line here, while the steward is sent
 * the level and search and only the hide rules are applied to its reply. The JSON functions at the
 * end write out the finished answer.
 */
#include "dev/manager/server_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <string_view>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/split.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/console/run_start.h"
#include "dev/manager/registry.h"
#include "dev/mcp/steward.h"
#include "dev/process/server_files.h"
#include "dev/process/steward_slot.h"
#include "game/server_time/log_scan.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::manager";

constexpr std::size_t kKeptRunsInAll = ServerEntry::kKeptRuns + 1;

// Lists the numbers of the kept runs in the error's detail, such as "3, 4, 5", so the caller can
// choose one that exists.
core::CoreError unknown_run(const std::vector<std::shared_ptr<AttachedRun>>& kept, std::string message) {
  std::string numbers;
  for (const auto& r : kept) numbers += (numbers.empty() ? "" : ", ") + std::to_string(r->run_number);
  return core::CoreError::area(
      "dev_unknown_run", std::move(message), {},
      fmt::format("runs kept: {} (the dev host keeps a server's last {} runs while it runs)",
                  numbers.empty() ? "none" : numbers, kKeptRunsInAll));
}

// The level filter: none, or the lowest level shown.
core::Result<std::optional<LogLevel>> read_level(const std::optional<std::string>& text) {
  if (!text) return std::optional<LogLevel>{};
  const std::string t = base::lower_ascii(*text);
  if (t.empty() || t == "all") return std::optional<LogLevel>{};
  if (t == "debug") return std::optional<LogLevel>{LogLevel::Debug};
  if (t == "info") return std::optional<LogLevel>{LogLevel::Info};
  if (t == "warn" || t == "warning") return std::optional<LogLevel>{LogLevel::Warn};
  if (t == "error") return std::optional<LogLevel>{LogLevel::Error};
  return core::fail(core::CoreError::invalid_input(fmt::format("Unknown level \"{}\": all, info, warn or error.", t)));
}

bool level_passes(const std::optional<LogLevel>& min, const std::optional<LogLevel>& level) {
  if (!min) return true;
  // Levels are compared by their order in the enum. A line without a level counts as info: it
  // passes a filter of debug or info and is dropped at warn and error.
  return level ? *level >= *min : *min <= LogLevel::Info;
}

// Applies level, search and hide rules to one line; true when it is shown.
bool line_shown(const ConsoleLine& line, const std::optional<LogLevel>& min, const re2::RE2* search,
                std::span<const HideRule> rules, HiddenCounts* hidden) {
  if (!level_passes(min, line.level)) return false;
  if (search && !re2::RE2::PartialMatch(line.text, *search)) return false;
  // The hide rules come last, so the hidden counts cover only lines that the level and search
  // would have shown.
  if (auto rule = hiding_rule(rules, line.text)) {
    if (hidden) count_hidden(*hidden, *rule, line.level);
    return false;
  }
  return true;
}

// The query after its checks. It owns the compiled search, which the sources pass on as a plain
// pointer, so it has to outlive each read made with it.
struct Filters {
  std::optional<LogLevel> min;
  std::unique_ptr<re2::RE2> search;
  std::size_t tail = 100;
  RunSelector selector;
  std::vector<HideRule> rules;
};

constexpr std::uint64_t kDayMs = 86'400'000;
// Lines of several threads may come a little out of order; a clock that
// goes back further has passed midnight (even after hours of silence).
constexpr std::uint64_t kClockSlackMs = 60'000;

// The printed times of a log file's lines on one running clock: a clock
// that goes back by more than a minute has passed midnight; a line without
// a time has that of the line before it.
struct FileClock {
  // A whole number of days in milliseconds, one more for each midnight passed so far.
  std::uint64_t day_offset = 0;
  std::optional<std::uint64_t> last;

  std::optional<std::uint64_t> take(std::string_view line) {
    const auto printed = read_line_time(line);
    if (!printed) return last;
    std::uint64_t t = *printed + day_offset;
    if (last && t + kClockSlackMs < *last) {
      day_offset += kDayMs;
      t += kDayMs;
    }
    last = t;
    return t;
  }
};

// The Unix ms of the file's last dated line, whose running clock reads
// `last`: its time of day on the local day of the modification time, or on
// the day before when that would come after the modification (a minute's
// leeway for a clock that rounds up).
std::int64_t last_line_time(std::uint64_t last, std::int64_t modified_ms) {
  const std::time_t t = static_cast<std::time_t>(modified_ms / 1000);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return modified_ms;
  const game::server_time::CalendarDate day{tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1),
                                            static_cast<std::uint32_t>(tm.tm_mday)};
  std::int64_t at = game::server_time::day_base_of(day).base_ms + static_cast<std::int64_t>(last % kDayMs);
  // Example: a file modified at 00:00:10 whose last line says 23:59:58 would land almost a day
  // after its own modification, so the line belongs to the day before.
  if (at > modified_ms + 60'000) at -= static_cast<std::int64_t>(kDayMs);
  return at;
}

// The whole second `ms` falls in: a line's time is printed to the second.
std::int64_t floor_seconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// Resolves the runs, turns `since` into a position or a time, then gathers the newest matching
// lines between the start of the first run and the end of the last.
core::Result<ServerLogAnswer> console_source(ServerEntry& entry, const Filters& f, const LogQuery& q) {
  const auto kept = entry.kept_runs();
  const auto runs = VARU_TRY(resolve_run(kept, f.selector));
  ConsoleStore& store = *entry.console;

  std::uint64_t since = 0;
  std::optional<std::uint64_t> not_before_ms;
  const std::string since_text(q.since ? core::trim_unicode(*q.since) : std::string_view{});
  if (!since_text.empty()) {
    const std::string mark_name = since_text == "deploy" ? "varu-deploy" : since_text;
    // A mark's name is tried before a number and a time, so a mark named "12" wins over position
    // 12. The word "deploy" never falls through to the later forms.
    if (auto m = store.mark(mark_name)) {
      since = *m;
    } else if (since_text == "deploy") {
      return core::fail(
          core::CoreError::area("dev_unknown_mark", fmt::format("No mark \"{}\" in this server's log.", since_text)));
    } else if (auto n = core::parse_decimal<std::uint64_t>(since_text)) {
      since = *n;
    } else if (auto t = core::parse_rfc3339(since_text)) {
      // A time before 1970 is raised to 0: as an unsigned number it would turn huge and shut out
      // every line.
      not_before_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::unix_ms_of(*t)));
    } else {
      return core::fail(
          core::CoreError::area("dev_unknown_mark", fmt::format("No mark \"{}\" in this server's log.", since_text)));
    }
  }
  // `resolve_run` gives at least one run when it succeeds, which `front` and `back` rely on. A
  // `since` from before the chosen run doesn't pull in lines of earlier runs.
  const std::uint64_t from = std::max(since, runs.front()->start_seq());
  const auto last_end = runs.back()->ended_mark();
  // The end is exclusive. A run that has ended stops at its end mark, so lines of the next run
  // stay out; one still going reaches to the store's next position.
  const std::uint64_t end = last_end ? last_end->seq : store.next_seq();

  ServerLogAnswer a{.source = "console"};
  HiddenReport hidden;
  // One counter for each rule, at the same index as the rule, which is how `server_log_json` pairs
  // them again.
  hidden.counts.per_rule.resize(f.rules.size(), 0);
  const auto lines = store.lines_from(from);
  // Goes from the newest line back and stops once the tail is full, so the hidden counts cover
  // only the stretch walked, not the whole run.
  for (auto it = lines.rbegin(); it != lines.rend() && a.lines.size() < f.tail; ++it) {
    if (it->seq >= end) continue;
    if (not_before_ms && it->t < *not_before_ms) continue;
    if (line_shown(*it, f.min, f.search.get(), f.rules, &hidden.counts)) a.lines.push_back(*it);
  }
  std::reverse(a.lines.begin(), a.lines.end());
  // Problems depend on the runs and the position alone; the level, search, hide rules and tail
  // don't narrow them.
  a.exceptions = problems_since(runs, since);
  // Set only after `since` was looked up and the lines were gathered. A caller can therefore name
  // the same mark in both: it reads from the old position and moves the mark on for its next call.
  if (q.mark) store.set_mark(*q.mark);
  a.next_seq = store.next_seq();
  // With all runs chosen there is no single run to describe, so the field stays empty.
  if (f.selector.kind != RunSelector::Kind::All) a.run = run_summary(*runs.front());
  for (const auto& r : kept) a.runs.push_back(run_summary(*r));
  if (!f.rules.empty()) {
    for (const auto& r : f.rules) hidden.rules.push_back(r.text);
    a.hidden = std::move(hidden);
  }
  return a;
}

core::Result<ServerLogAnswer> file_source(const std::optional<fs::path>& dir, const Filters& f, const LogQuery& q) {
  if (!dir) {
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: the launcher has no access to its files."));
  }
  std::uint64_t from = 0;
  std::optional<std::int64_t> not_before_ms;
  if (q.since) {
    const std::string_view since = core::trim_unicode(*q.since);
    // A number here counts the lines of the file from 0, whereas for the console it is a position
    // in the store.
    if (auto n = core::parse_decimal<std::uint64_t>(since))
      from = *n;
    else if (auto t = core::parse_rfc3339(since))
      not_before_ms = core::unix_ms_of(*t);
  }
  HiddenReport hidden;
  LogFilter filter{.min_level = f.min, .search = f.search.get(), .rules = f.rules, .hidden = &hidden.counts};
  const fs::path file = *dir / "logs" / "latest.log";
  auto job = core::async::spawn_blocking([file, from, tail = f.tail, filter, not_before_ms]() -> core::Result<FileLogResult> {
    // A server that hasn't written its log yet (never started, or its logs
    // cleared) has an empty console rather than a failed read.
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return FileLogResult{};
    return read_file_log(file, from, tail, filter, not_before_ms);
  });
  // The job works through pointers to this call's search, rules and hidden counts. The wait has no
  // limit because returning while it still runs would leave those pointers dangling.
  auto joined = job.join(core::async::Until::forever());
  if (!joined) return core::fail(core::CoreError::io_other(file, "the read didn't end"));
  auto read = VARU_TRY(std::move(*joined));
  // The line count serves as the next position: a file of 250 lines has numbers 0 to 249, and
  // asking again from 250 skips exactly those.
  ServerLogAnswer a{.source = "file", .lines = std::move(read.lines), .next_seq = read.line_count};
  if (!f.rules.empty()) {
    for (const auto& r : f.rules) hidden.rules.push_back(r.text);
    hidden.counts.per_rule.resize(f.rules.size(), 0);
    a.hidden = std::move(hidden);
  }
  return a;
}

// Asks the steward for the log as text. An empty result means that it couldn't answer, with no
// reason given, and lets the caller turn to the file.
std::optional<ServerLogAnswer> steward_source(DevManager& manager, ServerEntry& entry, const Filters& f,
                                              const LogQuery& q) {
  auto client = server_steward_endpoint(entry.steward, entry.config(), manager.dev_home() / "servers",
                                        core::shared_http_client());
  if (!client) return std::nullopt;
  // At most 2000 lines are asked for, though the tail itself may be as high as 20000.
  nlohmann::ordered_json args{{"lines", std::min<std::size_t>(f.tail, 2000)}};
  args["level"] = !f.min ? "all" : std::string(log_level_name(*f.min));
  // "start" is the same as no limit and isn't sent; "deploy" becomes the mark name that
  // `console_source` uses too.
  if (q.since && *q.since != "start") args["since"] = *q.since == "deploy" ? "varu-deploy" : *q.since;
  if (q.grep) args["contains"] = *q.grep;
  auto reply = steward_call_tool(*client, "server_log", args, std::chrono::seconds(30));
  if (!reply || reply->is_error) {
    if (!reply) {
      // Only a refused authorization empties the slot. After another failure, such as a timeout,
      // the client there is left in place.
      if (const auto* e = reply.error().get<core::AreaError>(); e && e->said.code == "steward_unauthorized") {
        entry.steward.set(nullptr);
      }
    }
    return std::nullopt;
  }
  // Sent after the log was read, so the reply isn't cut by the new mark. A failure is only logged,
  // since the answer is already in hand.
  if (q.mark)
    core::log_if_failed(steward_call_tool(*client, "server_log_mark", {{"name", *q.mark}}, std::chrono::seconds(30)),
                        kTarget, "the log mark");
  ServerLogAnswer a{.source = "steward"};
  HiddenReport hidden;
  hidden.counts.per_rule.resize(f.rules.size(), 0);
  std::string kept;
  for (std::string_view line : core::split_lines(reply->text)) {
    // The reply has no parsed lines, so the level for the hidden counts is read from each line's
    // text.
    if (auto rule = hiding_rule(f.rules, line)) {
      count_hidden(hidden.counts, *rule, log_line_level(line));
      continue;
    }
    if (!kept.empty()) kept.push_back('\n');
    kept.append(line);
  }
  a.text = std::move(kept);
  if (!f.rules.empty()) {
    for (const auto& r : f.rules) hidden.rules.push_back(r.text);
    a.hidden = std::move(hidden);
  }
  return a;
}

}  // namespace

// Merges the problems of several runs by key. Example: 2 occurrences first seen at 10 in one run
// and 3 last seen at 70 in the next become one group of 5, from 10 to 70. The runs must come
// oldest first, as the later one supplies the texts.
std::vector<ExceptionGroup> problems_since(const std::vector<std::shared_ptr<AttachedRun>>& runs, std::uint64_t since) {
  std::map<std::string, ExceptionGroup> merged;
  for (const auto& run : runs) {
    // The lambda returns the groups by value, so they can be changed and moved from after
    // `with_tracker` has returned.
    auto groups = run->with_tracker([](ExceptionTracker& t) { return t.groups(); });
    for (auto& g : groups) {
      if (g.last_seq < since) continue;
      auto [it, fresh] = merged.try_emplace(g.key, g);
      if (fresh) continue;
      ExceptionGroup& m = it->second;
      // The old count and first position are read before the move overwrites the merged group.
      const std::uint32_t count = m.count + g.count;
      const std::uint64_t first = m.first_seq;
      m = std::move(g);  // the latest run's occurrence, texts and flag
      m.count = count;
      m.first_seq = first;
    }
  }
  std::vector<ExceptionGroup> out;
  for (auto& [key, g] : merged) out.push_back(std::move(g));
  // The map hands the groups over in key order, and the stable sort keeps that order for groups
  // with the same last position.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last_seq < b.last_seq; });
  return out;
}

// Expects the runs oldest first, and on success returns at least one. With runs 3, 4 and 5 kept,
// the current one is 5 and the previous one 4; a number is compared with `run_number`, not used as
// an index.
core::Result<std::vector<std::shared_ptr<AttachedRun>>> resolve_run(
    const std::vector<std::shared_ptr<AttachedRun>>& kept, const RunSelector& selector) {
  using K = RunSelector::Kind;
  switch (selector.kind) {
    case K::Current:
      if (kept.empty()) return core::fail(unknown_run(kept, "This server hasn't run yet."));
      return std::vector{kept.back()};
    case K::Previous:
      if (kept.size() < 2) return core::fail(unknown_run(kept, "There's no previous run."));
      return std::vector{kept[kept.size() - 2]};
    case K::Number:
      for (const auto& r : kept) {
        if (r->run_number == selector.number) return std::vector{r};
      }
      return core::fail(unknown_run(kept, fmt::format("There's no run {}.", selector.number)));
    case K::All:
      if (kept.empty()) return core::fail(unknown_run(kept, "This server hasn't run yet."));
      return kept;
  }
  return core::fail(unknown_run(kept, "This server hasn't run yet."));
}

// Reads the file in blocks, hands whole lines to the filter and keeps the last `tail` that pass,
// so memory doesn't grow with the file's length. The line count covers the filtered lines too. A
// time limit is applied at the end, because printed times carry no date until the last line has
// been placed on a day.
core::Result<FileLogResult> read_file_log(const fs::path& file, std::uint64_t from, std::size_t tail, LogFilter filter,
                                          std::optional<std::int64_t> not_before_ms) {
  // The server writes its logs folder: only a regular file is read, and a
  // FIFO there fails at once.
  const base::UniqueFd owned = VARU_TRY(core::open_regular_file(file));
  const int fd = owned.get();
  std::deque<ConsoleLine> kept;
  // Each kept line's printed time on a running clock that gains a day at
  // each midnight (none before the file's first dated line).
  std::deque<std::optional<std::uint64_t>> kept_times;
  FileClock clock;
  // The times of the current batch, at the same index as `filter.lines`; `kept_times` runs in step
  // with `kept` instead.
  std::vector<std::optional<std::uint64_t>> times;
  std::uint64_t base = 0;  // the number of the first line in `pending`
  std::string pending;
  std::vector<char> buf(1 << 20);
  // Filters the whole lines of `text` (the last one may lack its line feed).
  auto take = [&](std::string_view text) {
    // These views point into `pending`, which is changed between batches, so none may be carried
    // over to the next one.
    filter.lines.clear();
    times.clear();
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t lf = text.find('\n', at);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
      std::string_view line = text.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      filter.lines.push_back(line);
      // The clock sees every line, even those the filter will drop: a midnight passed among
      // dropped lines would otherwise be missed.
      if (not_before_ms) times.push_back(clock.take(line));
      at = end + 1;
    }
    const std::size_t count = filter.lines.size();
    filter.next = 0;
    // Example: with `from` 250, a batch of 100 lines starting at 200 skips 50. A batch starting at
    // 100 is skipped whole, since the difference of 150 is cut to 100.
    filter.skip = from > base ? static_cast<std::size_t>(std::min<std::uint64_t>(from - base, count)) : 0;
    while (auto line = next_log_line(filter)) {
      // Up to here `seq` is the index within the batch, so the time has to be looked up before
      // `base` turns it into the line's number in the file.
      if (not_before_ms) kept_times.push_back(times[line->seq]);
      line->seq += base;
      kept.push_back(std::move(*line));
      if (kept.size() > tail) {
        kept.pop_front();
        if (not_before_ms) kept_times.pop_front();
      }
    }
    base += count;
  };
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::io(file, std::error_code(errno, std::generic_category())));
    }
    if (n == 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    const std::size_t last_lf = pending.rfind('\n');
    // A line longer than the block isn't split: it stays in `pending` and grows until its line
    // feed arrives.
    if (last_lf == std::string::npos) continue;
    take(std::string_view(pending.data(), last_lf + 1));
    pending.erase(0, last_lf + 1);
  }
  // The text after the last line feed is a line as well and is counted like the others.
  if (!pending.empty()) take(pending);
  // Without one dated line in the file there is nothing to compare, and the time limit drops no
  // line.
  if (not_before_ms && clock.last) {
    struct stat st {};
    // Asks the open descriptor rather than the path, so the time belongs to the file just read
    // even if the server has since put a new log in its place.
    if (::fstat(fd, &st) != 0)
      return core::fail(core::CoreError::io(file, std::error_code(errno, std::generic_category())));
    const std::int64_t modified_ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    const std::int64_t last_at = last_line_time(*clock.last, modified_ms);
    // Printed times have whole seconds only: a limit of 12:00:05.700 is cut to 12:00:05, or a line
    // printed in that second would be lost.
    const std::int64_t since_second = floor_seconds(std::max<std::int64_t>(0, *not_before_ms));
    // Lines before the file's first dated line take the time of the next
    // dated one.
    std::optional<std::uint64_t> next_time;
    for (std::size_t i = kept.size(); i-- > 0;) {
      if (kept_times[i])
        next_time = kept_times[i];
      else
        kept_times[i] = next_time;
    }
    std::size_t first = 0;
    // Each line is placed by its distance from the last dated one: 86,390,000 against 86,405,000
    // is 15 seconds earlier. A line whose clock is ahead of the last gives a negative distance and
    // lands after it. Only the leading lines are dropped; from the first that is late enough on,
    // all stay.
    while (first < kept.size() && kept_times[first] &&
           floor_seconds(last_at - static_cast<std::int64_t>(*clock.last - *kept_times[first])) < since_second)
      ++first;
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return FileLogResult{.lines = {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())},
                       .line_count = base};
}

namespace {

// Checks the whole query before it touches a source, so a bad pattern, level or run is reported
// the same way whichever source would have answered.
core::Result<ServerLogAnswer> read_server_log(DevManager& manager, std::string_view id, const LogQuery& q) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  Filters f;
  if (q.grep) {
    re2::RE2::Options options;
    // A bad pattern is reported through the answer, so RE2 needn't write it to its own log as
    // well.
    options.set_log_errors(false);
    f.search = std::make_unique<re2::RE2>("(?i)" + *q.grep, options);
    if (!f.search->ok()) {
      return core::fail(core::CoreError::invalid_input(fmt::format("Invalid regex for grep: {}.", f.search->error())));
    }
  }
  f.min = VARU_TRY(read_level(q.level));
  const std::int64_t tail = q.tail.value_or(100);
  // Clamped while still signed: 0 and -5 both give 1, whereas -5 turned unsigned first would
  // become a huge tail.
  f.tail = static_cast<std::size_t>(std::clamp<std::int64_t>(tail, 1, 20000));
  f.selector = VARU_TRY(parse_run_selector(q.run ? std::optional<std::string_view>(*q.run) : std::nullopt));
  if (!q.raw) {
    if (auto link = entry->link()) {
      // Rules that can't be parsed are left out and the log is shown unfiltered, rather than
      // failing the read.
      if (auto rules = parse_hide_rules(link->log_hide)) f.rules = std::move(*rules);
    }
  }

  const auto held = entry->run();
  if (held && !std::holds_alternative<CurrentRunning>(current_run(manager, *entry))) {
    return console_source(*entry, f, q);
  }
  if (f.selector.kind == RunSelector::Kind::Previous || f.selector.kind == RunSelector::Kind::Number) {
    return core::fail(core::CoreError::area(
        "dev_no_runs", "Earlier runs are kept for servers the dev host runs: this one's log holds its current run."));
  }
  const auto dir = server_files_dir(entry->config(), manager.dev_home() / "servers");
  // The file can't resolve a mark's name, so such a query goes to the steward first, as does one
  // without a log file. If the steward has no answer, the file is read after all, which gives an
  // empty log or the error for a server that runs elsewhere.
  if (!since_names_mark(q.since) && has_latest_log(dir)) return file_source(dir, f, q);
  if (auto answer = steward_source(manager, *entry, f, q)) return std::move(*answer);
  return file_source(dir, f, q);
}

}  // namespace

core::Result<ServerLogAnswer> server_log(DevManager& manager, std::string_view id, const LogQuery& q) {
  ServerLogAnswer a = VARU_TRY(read_server_log(manager, id, q));
  // The raw form: the lines as plain text, one per line.
  if (q.raw && !a.text) {
    std::string text;
    for (const auto& line : a.lines) {
      if (!text.empty()) text.push_back('\n');
      text.append(line.text);
    }
    a.text = std::move(text);
  }
  return a;
}

nlohmann::ordered_json console_line_json(const ConsoleLine& line) {
  nlohmann::ordered_json o{{"seq", line.seq}, {"t", line.t}, {"text", line.text}, {"err", line.err}};
  // The level, segments and colour are left out when there are none, not written as null.
  if (line.level) o["level"] = log_level_name(*line.level);
  if (line.segments) {
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const auto& s : *line.segments) {
      nlohmann::ordered_json one{{"text", s.text},
                                 {"bold", s.bold},
                                 {"italic", s.italic},
                                 {"underlined", s.underlined},
                                 {"strikethrough", s.strikethrough}};
      if (s.color) one["color"] = *s.color;
      segments.push_back(std::move(one));
    }
    o["segments"] = std::move(segments);
  }
  return o;
}

// `lines` and `exceptions` are written even when empty, so a reader can count on both; the other
// parts appear only when the source supplied them.
nlohmann::ordered_json server_log_json(const ServerLogAnswer& a) {
  nlohmann::ordered_json o{{"source", a.source}};
  o["lines"] = core::json::json_array_of(a.lines, console_line_json);
  if (a.text) o["text"] = *a.text;
  o["exceptions"] = core::json::json_array_of(a.exceptions, write_exception_group);
  if (a.next_seq) o["nextSeq"] = *a.next_seq;
  if (a.run) o["run"] = write_run_summary(*a.run);
  if (!a.runs.empty()) o["runs"] = core::json::json_array_of(a.runs, write_run_summary);
  if (a.hidden) {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < a.hidden->rules.size(); ++i) {
      // A rule without a counter of its own is written with 0.
      rules.push_back({{"rule", a.hidden->rules[i]},
                       {"lines", i < a.hidden->counts.per_rule.size() ? a.hidden->counts.per_rule[i] : 0u}});
    }
    o["hidden"] = {{"lines", a.hidden->counts.total},
                   {"errors", a.hidden->counts.errors},
                   {"warnings", a.hidden->counts.warnings},
                   {"rules", std::move(rules)}};
  }
  return o;
}

}  // namespace varu::dev
