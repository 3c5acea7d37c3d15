/*
 * Rebuilds finished server sessions from the logs of one instance. The files are sorted into the
 * order they were written, LineReader hands out their lines, and backfill_line turns each line's
 * clock time into Unix ms and feeds the session tracker. One BackfillScan is carried through all
 * the files, so a session may begin in one and end in the next. A start line near the top of a
 * file closes what the previous run left open, and reaching the cut-off ends the whole scan.
 */
#include "game/server_time/log_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/log.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/logs/compressed_log.h"
#include "game/logs/log_event.h"

namespace varu::game::server_time {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFirstLines = 60;
constexpr std::size_t kLineCap = 1u << 20;
constexpr std::size_t kReadSize = 64u * 1024;
// Two characters: two digits, or "+" and one digit.
std::optional<std::uint32_t> two(std::string_view s) {
  if (s.size() != 2 || s[1] < '0' || s[1] > '9') return std::nullopt;
  if (s[0] == '+') return static_cast<std::uint32_t>(s[1] - '0');
  if (s[0] < '0' || s[0] > '9') return std::nullopt;
  return static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0'));
}

// Four characters, of which the first may be a sign: "2024" gives 2024 and "-001" gives -1. A lone
// sign can't pass, since the length is fixed.
std::optional<std::int32_t> year_of(std::string_view s) {
  if (s.size() != 4) return std::nullopt;
  int sign = 1;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    digits = s.substr(1);
  }
  std::int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return sign * n;
}

// The month is checked before it indexes the table. 2000 is a leap year as a multiple of 400, 1900
// is not, so 29 February passes in the first and fails in the second.
bool real_date(const CalendarDate& d) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return d.day <= kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

std::int64_t local_offset_secs(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// The first two markers count anywhere in the line, as "[main/" sits in the prefix itself; the
// others must open the message once the prefix is stripped.
bool is_start_line(std::string_view line) {
  if (line.find("[main/") != std::string_view::npos || line.find("Datafixer") != std::string_view::npos) return true;
  std::string_view message = logs::strip_line_prefix(line);
  for (std::string_view p : {"Setting user: ", "Loading Minecraft ", "ModLauncher running", "Backend library: ",
                             "LWJGL Version: "})
    if (message.starts_with(p)) return true;
  return false;
}

// Reads a file line by line (line feed kept), plain or through gzip: only a
// regular file, opened without blocking; a compressed one up to a bound of
// inflated bytes, where the marker line ends it.
class LineReader {
 public:
  // On failure neither gz_ nor fd_ is set, which is what opened() tests. When gzdopen fails, the
  // descriptor is still owned by the local fd and closed with it, and error_ stays empty; the
  // caller then supplies its own text.
  LineReader(const fs::path& path, std::uint64_t cap) : gzip_(path.extension() == ".gz"), cap_(cap) {
    auto fd = core::open_regular_file(path);
    if (!fd) {
      error_ = fd.error().to_string();
      return;
    }
    if (gzip_) {
      gz_ = ::gzdopen(fd->get(), "rb");
      if (gz_) {
        fd->release();  // zlib owns it now: gzclose closes it
        ::gzbuffer(gz_, kReadSize);
      }
    } else {
      fd_ = std::move(*fd);
    }
  }
  ~LineReader() {
    if (gz_) ::gzclose(gz_);
  }
  bool opened() const { return gz_ != nullptr || fd_.valid(); }
  std::string error_text() const { return error_; }

  // False at the end or on a failure (then `error_text` is set). A line
  // longer than `kLineCap` is cut there; the rest up to its line feed is
  // skipped.
  bool next(std::string& line) {
    line.clear();
    bool cut = false;
    for (;;) {
      // The part of buf_ from pos_ on hasn't been handed out yet; one read may hold many lines,
      // and one line may span many reads.
      const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto nl = std::find(begin, buf_.end(), '\n');
      const std::size_t end = nl != buf_.end() ? static_cast<std::size_t>(nl - buf_.begin()) + 1 : buf_.size();
      // A line that just fits the cap isn't cut. Once a piece doesn't fit, the following bytes are
      // passed over until a line feed, so the line stops growing however long the input runs. A
      // cut line comes back without its line feed.
      if (!cut) {
        const std::size_t room = kLineCap - line.size();
        const std::size_t take = std::min(end - pos_, room);
        line.append(buf_, pos_, take);
        if (take < end - pos_ && line.size() == kLineCap) cut = true;
      }
      pos_ = end;
      if (nl != buf_.end()) break;
      buf_.clear();
      pos_ = 0;
      // A last line without a line feed is still returned; the call after it finds nothing and
      // reports the end.
      if (eof_) {
        if (line.empty()) return false;
        break;
      }
      if (gzip_ && inflated_ >= cap_) {
        // The partial line read last, then the marker, then the end.
        if (!line.empty()) break;
        if (marked_) return false;
        marked_ = true;
        line = logs::inflate_cap_marker(cap_);
        return true;
      }
      // Asking for no more than what is left keeps the inflated total within the cap: with a cap
      // of 100,000 the reads ask for 65,536 and then 34,464 bytes.
      buf_.resize(gzip_ ? std::min<std::uint64_t>(kReadSize, cap_ - inflated_) : kReadSize);
      long n = gzip_ ? ::gzread(gz_, buf_.data(), static_cast<unsigned>(buf_.size()))
                     : static_cast<long>(::read(fd_.get(), buf_.data(), buf_.size()));
      if (n > 0) inflated_ += static_cast<std::uint64_t>(n);
      if (n < 0) {
        int err = 0;
        error_ = gzip_ ? ::gzerror(gz_, &err) : std::strerror(errno);
        buf_.clear();
        return false;
      }
      buf_.resize(static_cast<std::size_t>(n));
      if (n == 0) eof_ = true;
      if (gzip_ && n > 0 && ::gzeof(gz_)) {
        // gzread reports a damaged stream only at the end.
        int err = 0;
        const char* text = ::gzerror(gz_, &err);
        if (err != Z_OK && err != Z_STREAM_END) {
          error_ = text;
          buf_.clear();
          return false;
        }
      }
    }
    // Done on the joined line, because a character of several bytes may be split between two
    // reads.
    if (!core::utf8_valid(line)) line = core::utf8_lossy(line);
    return true;
  }

 private:
  bool gzip_;
  std::uint64_t cap_;
  gzFile gz_ = nullptr;
  base::UniqueFd fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::uint64_t inflated_ = 0;
  bool marked_ = false;
  std::string error_;
};

// The dated logs of a folder, in listing order.
std::vector<DatedLog> dated_logs(const fs::path& logs_dir) {
  std::vector<DatedLog> out;
  for (const fs::directory_entry& entry : core::list_folder(logs_dir).entries) {
    // The cleaned-up name serves for matching; the entry keeps its real path, which is the one
    // opened later.
    std::string name = core::utf8_lossy(entry.path().filename().string());
    std::string_view stem = name;
    if (stem.ends_with(".log.gz"))
      stem.remove_suffix(7);
    else if (stem.ends_with(".log"))
      stem.remove_suffix(4);
    else
      continue;
    // The last dash splits off the number: "2024-03-05-1" gives the date "2024-03-05" and index 1.
    // The date must then hold exactly two dashes, so "crash-2024-03-05-1" is passed over.
    auto dash = stem.rfind('-');
    if (dash == std::string_view::npos) continue;
    auto index = core::parse_decimal<std::uint32_t>(stem.substr(dash + 1));
    std::string_view date = stem.substr(0, dash);
    auto d1 = date.find('-');
    auto d2 = d1 == std::string_view::npos ? d1 : date.find('-', d1 + 1);
    if (!index || d2 == std::string_view::npos || date.find('-', d2 + 1) != std::string_view::npos) continue;
    auto year = year_of(date.substr(0, d1));
    auto month = two(date.substr(d1 + 1, d2 - d1 - 1));
    auto day = two(date.substr(d2 + 1));
    if (!year || !month || !day) continue;
    CalendarDate cd{*year, *month, *day};
    if (!real_date(cd)) continue;
    out.push_back({cd, *index, entry.path()});
  }
  return out;
}

}  // namespace

DayBase day_base_of(const CalendarDate& date) {
  const std::int64_t midnight = core::days_from_civil(date.year, date.month, date.day) * 86400;
  // At two hours ahead of UTC the offset is 7200 s, so local midnight falls at 22:00 UTC the day
  // before. Sampling the offset at noon keeps clear of clock changes made in the small hours.
  return DayBase{date, (midnight - local_offset_secs(midnight + 12 * 3600)) * 1000};
}

namespace {

// "07Mar2024": day, English month name in any case, year.
std::optional<CalendarDate> bracket_date(std::string_view s) {
  // Nine ASCII bytes make the fixed slices below valid: two for the day, three for the month, four
  // for the year.
  if (s.size() != 9 || !std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  auto day = two(s.substr(0, 2));
  auto year = year_of(s.substr(5, 4));
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string month = base::lower_ascii(s.substr(2, 3));
  auto m = std::ranges::find(kMonths, month);
  if (!day || !year || m == kMonths.end()) return std::nullopt;
  CalendarDate d{*year, static_cast<std::uint32_t>(m - kMonths.begin() + 1), *day};
  if (!real_date(d)) return std::nullopt;
  return d;
}

}  // namespace

// A line that can't be dated returns before anything is changed. For "[07Mar2024 10:00:00.456]"
// the day base moves to 7 March, the fraction is dropped and the line lands 36,000,000 ms after
// that midnight.
void backfill_line(BackfillScan& scan, DayBase& day, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.starts_with('[')) return;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return;
  const std::string_view bracket = line.substr(1, close - 1);
  std::string_view time = bracket;
  std::optional<CalendarDate> date;
  if (auto blank = bracket.find(' '); blank != std::string_view::npos) {
    date = bracket_date(bracket.substr(0, blank));
    // A bracket with a blank must open with a date; this also drops the marker line that ends a
    // capped file.
    if (!date) return;
    time = bracket.substr(blank + 1);
  }
  time = time.substr(0, time.find_first_of(",."));
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return;
  auto h = two(time.substr(0, 2)), m = two(time.substr(3, 2)), sec = two(time.substr(6, 2));
  // Second 60 is let through for a leap second and counts as the start of the next minute.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return;
  // Written through the reference, so later lines with a bare time use the new day too.
  if (date && *date != day.date) day = day_base_of(*date);
  const std::int64_t t = day.base_ms + (static_cast<std::int64_t>(*h) * 3600 + *m * 60 + *sec) * 1000;
  // Times before 1970 would wrap to huge values in the unsigned type, so they become 0.
  const std::uint64_t at = t < 1 ? 0 : static_cast<std::uint64_t>(t);
  // A line exactly at the cut-off is already out. The open session stays in the tracker for
  // scan_instance_logs to close.
  if (at >= scan.cutoff_ms) {
    scan.stopped = true;
    return;
  }
  scan.seen = true;
  scan.last_ms = at;
  LineStep step = server_event_from_log_line(scan.tracker, logs::strip_line_prefix(line), at);
  if (step.finished) scan.sessions.push_back(std::move(*step.finished));
}

std::vector<FinishedSession> scan_instance_logs(const fs::path& logs_dir, std::uint64_t cutoff_ms,
                                               std::uint64_t inflate_cap) {
  constexpr std::string_view kBackfill = "varu_game::server_time::backfill";
  std::error_code ec;
  fs::directory_iterator probe(logs_dir, ec);
  if (ec) return {};
  auto files = dated_logs(logs_dir);
  // Directory listing order is unspecified, and the tracker needs rising time. The number is
  // compared as a number, so 10 comes after 2; the path settles a .log and a .log.gz of the same
  // date and number.
  std::ranges::sort(files, [](const DatedLog& a, const DatedLog& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.index != b.index) return a.index < b.index;
    return a.path < b.path;
  });
  const fs::path latest = logs_dir / "latest.log";
  struct stat st {};
  // latest.log is added after the sort, so it stays last whatever its date.
  if (::stat(latest.c_str(), &st) == 0) {
    std::time_t t = st.st_mtim.tv_sec;
    std::tm tm{};
    if (::localtime_r(&t, &tm))
      files.push_back({{tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1), static_cast<std::uint32_t>(tm.tm_mday)},
                       0, latest});
  }

  BackfillScan scan;
  scan.cutoff_ms = cutoff_ms;
  for (const DatedLog& file : files) {
    if (scan.stopped) break;
    LineReader reader(file.path, inflate_cap);
    if (!reader.opened()) {
      core::log::debug(kBackfill, "server time: {} not read: {}", file.path.string(),
                       reader.error_text().empty() ? "couldn't open the gzip stream" : reader.error_text());
      continue;
    }
    DayBase day = day_base_of(file.date);
    std::vector<std::string> first;
    std::string line;
    while (first.size() < kFirstLines && reader.next(line)) first.push_back(line);
    // A failure within the first lines drops the file whole, as none of them has been applied yet.
    // A later failure keeps what was applied before it.
    if (!reader.error_text().empty()) {
      core::log::debug(kBackfill, "server time: {} not read: {}", file.path.string(), reader.error_text());
      continue;
    }
    // A new game run: whatever the last one left open ends at its last line.
    if (scan.seen && std::ranges::any_of(first, [](const std::string& l) { return is_start_line(l); })) {
      if (auto done = close_tracked_session(scan.tracker, scan.last_ms)) scan.sessions.push_back(std::move(*done));
      // Otherwise a key left pending by the old run would carry over into the new one.
      scan.tracker.pending_key.reset();
    }
    for (const auto& l : first) {
      if (scan.stopped) break;
      backfill_line(scan, day, l);
    }
    while (!scan.stopped && reader.next(line)) backfill_line(scan, day, line);
    if (!scan.stopped && !reader.error_text().empty())
      core::log::debug(kBackfill, "server time: {} not read: {}", file.path.string(), reader.error_text());
  }
  std::optional<FinishedSession> last;
  // A session still open ends at the cut-off if the scan reached it, else at the last dated line.
  if (scan.stopped)
    last = close_tracked_session(scan.tracker, scan.cutoff_ms);
  else if (scan.seen)
    last = close_tracked_session(scan.tracker, scan.last_ms);
  if (last) scan.sessions.push_back(std::move(*last));
  // sessions is a member, not a local of its own, so without the move it would be copied.
  return std::move(scan.sessions);
}

}  // namespace varu::game::server_time
