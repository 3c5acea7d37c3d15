/*
 * Rebuilds past server sessions from a folder of game logs. read_log_sessions sorts what
 * dated_logs finds, puts latest.log last, and sends the lines of each file through a LineReader to
 * the parser it was given. One BackfillState runs through the whole pass, so a session opened in
 * one file can be closed in a later one; that is why the files must be read in time order.
 * close_pending turns the open session into a finished one, and a parser that sets `stop` ends the
 * pass.
 */
#include "game/server_time/log_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/logs/compressed_log.h"
#include "game/logs/log_event.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFirstLines = 60;
// Two characters: two digits, or "+" and one digit.
std::optional<std::uint32_t> two(std::string_view s) {
  if (s.size() != 2 || s[1] < '0' || s[1] > '9') return std::nullopt;
  if (s[0] == '+') return static_cast<std::uint32_t>(s[1] - '0');
  if (s[0] < '0' || s[0] > '9') return std::nullopt;
  return static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0'));
}

// A sign takes one of the four places: "2024" gives 2024, "+024" gives 24 and "-044" gives -44.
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

bool real_date(const CalendarDate& d) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays below. 2024-02-30 fails: 30 is more than
  // 28 + 1.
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

LogBase base_of(const CalendarDate& date) {
  const std::int64_t midnight = core::days_from_civil(date.year, date.month, date.day) * 86400;
  // The UTC offset is taken at noon UTC of the date and stands for the whole file. One hour east
  // of UTC, 2024-03-05 begins at 1709596800 - 3600 = 1709593200 s, then times 1000.
  return LogBase{(midnight - local_offset_secs(midnight + 12 * 3600)) * 1000, date};
}

bool is_start_line(std::string_view line) {
  if (line.find("[main/") != std::string_view::npos || line.find("Datafixer") != std::string_view::npos) return true;
  std::string_view message = logs::strip_line_prefix(line);
  for (std::string_view p : {"Setting user: ", "Loading Minecraft ", "ModLauncher running", "Backend library: ",
                             "LWJGL Version: "})
    if (message.starts_with(p)) return true;
  return false;
}

// Reads a file line by line (line feed kept), plain or through gzip: only a
// regular file, opened without blocking; a compressed one up to the scan
// bound of inflated bytes, where the marker line ends it.
class LineReader {
 public:
  LineReader(const fs::path& path, std::uint64_t cap) : gzip_(path.extension() == ".gz"), cap_(cap) {
    auto fd = core::open_regular_file(path);
    if (!fd) {
      error_ = fd.error().to_string();
      return;
    }
    if (gzip_) {
      // On success the gz stream owns the descriptor and gzclose closes it, so fd_ stays -1. On
      // failure the descriptor is still open and error_ stays empty, which is why
      // read_log_sessions has a text of its own for that case.
      gz_ = ::gzdopen(*fd, "rb");
      if (gz_) ::gzbuffer(gz_, 32 * 1024);
      else ::close(*fd);
    } else {
      fd_ = *fd;
    }
  }
  ~LineReader() {
    if (gz_) ::gzclose(gz_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool opened() const { return gz_ != nullptr || fd_ >= 0; }
  std::string error_text() const { return error_; }

  // False at the end or on a failure (then `error_text` is set).
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      auto nl = std::find(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end(), '\n');
      if (nl != buf_.end()) {
        auto end = static_cast<std::size_t>(nl - buf_.begin()) + 1;
        line.append(buf_, pos_, end - pos_);
        pos_ = end;
        // Converted only once the line is whole, so a character whose bytes fall in two chunks
        // isn't broken.
        line = core::utf8_lossy(line);
        return true;
      }
      line.append(buf_, pos_);
      buf_.clear();
      pos_ = 0;
      if (eof_) {
        if (line.empty()) return false;
        line = core::utf8_lossy(line);
        return true;
      }
      if (gzip_ && inflated_ >= cap_) {
        // The partial line read last, then the marker, then the end.
        if (!line.empty()) {
          line = core::utf8_lossy(line);
          return true;
        }
        if (marked_) return false;
        marked_ = true;
        line = logs::inflate_cap_marker(cap_);
        return true;
      }
      // Never asks for more than the bound has left: with a bound of 100000, at most 65536 and
      // then 34464 bytes. The check above keeps the size over zero, since a read of zero bytes
      // would pass for the end of the file.
      buf_.resize(gzip_ ? std::min<std::uint64_t>(64 * 1024, cap_ - inflated_) : 64 * 1024);
      long n = gzip_ ? ::gzread(gz_, buf_.data(), static_cast<unsigned>(buf_.size()))
                     : static_cast<long>(::read(fd_, buf_.data(), buf_.size()));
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
        // A damaged end costs the chunk just read as well, so a small file that fits in one chunk
        // gives no lines at all.
        const char* text = ::gzerror(gz_, &err);
        if (err != Z_OK && err != Z_STREAM_END) {
          error_ = text;
          buf_.clear();
          return false;
        }
      }
    }
  }

 private:
  bool gzip_;
  std::uint64_t cap_;
  gzFile gz_ = nullptr;
  int fd_ = -1;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::uint64_t inflated_ = 0;
  bool marked_ = false;
  std::string error_;
};

}  // namespace

LineParser dating_parser(std::function<void(BackfillState&, std::string_view, std::uint64_t)> tracker) {
  return [tracker = std::move(tracker)](BackfillState& s, std::string_view line, const LogBase& base) {
    // "[hh:mm:ss]" at the start of the line.
    if (line.size() < 10 || line[0] != '[' || line[3] != ':' || line[6] != ':' || line[9] != ']') return;
    auto h = two(line.substr(1, 2)), m = two(line.substr(4, 2)), sec = two(line.substr(7, 2));
    // two() accepts "+5", which is no clock time, so a plus is refused here by its position.
    if (!h || !m || !sec || line[1] == '+' || line[4] == '+' || line[7] == '+') return;
    // 10:00:04 adds 36004 * 1000 = 36004000 ms to local midnight.
    std::int64_t t = base.base_ms + (static_cast<std::int64_t>(*h) * 3600 + *m * 60 + *sec) * 1000;
    // A time before 1970 would turn into a huge unsigned value, pass the cutoff and stop the whole
    // reading.
    if (t < 0) return;
    auto time = static_cast<std::uint64_t>(t);
    // The first line at or after the cutoff ends the pass; it neither moves last_seen nor reaches
    // the tracker.
    if (time >= s.cutoff_ms) {
      s.stop = true;
      return;
    }
    s.last_seen = time;
    if (tracker) tracker(s, logs::strip_line_prefix(line), time);
  };
}

std::vector<DatedLog> dated_logs(const fs::path& logs_dir) {
  std::vector<DatedLog> out;
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = core::utf8_lossy(it->path().filename().string());
    std::string_view stem = name;
    if (stem.ends_with(".log.gz"))
      stem.remove_suffix(7);
    else if (stem.ends_with(".log"))
      stem.remove_suffix(4);
    else
      continue;
    // "2024-03-05-10" splits into the date "2024-03-05" and the index 10. "crash-2024-03-05-1"
    // leaves three dashes in the date part and is refused below.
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
    out.push_back({cd, *index, it->path()});
  }
  return out;
}

void close_pending(BackfillState& state, std::uint64_t at) {
  if (!state.pending) return;
  PendingSession p = std::move(*state.pending);
  // Cleared before the length is judged, so a session too short to keep is gone as well.
  state.pending.reset();
  std::uint64_t end = p.end_ms ? std::min(*p.end_ms, at) : at;
  // The first test keeps the unsigned subtraction from wrapping. A start of 1000 is dropped with
  // an end of 5999 and kept with 6000.
  if (end >= p.start_ms && end - p.start_ms >= 5000) state.sessions.push_back({std::move(p.key), p.start_ms, end});
}

std::vector<ServerSession> read_log_sessions(const fs::path& logs_dir, std::uint64_t cutoff_ms,
                                             const LineParser& parser, std::uint64_t inflate_cap) {
  std::error_code ec;
  fs::directory_iterator probe(logs_dir, ec);
  if (ec) return {};
  auto files = dated_logs(logs_dir);
  // Indexes compare as numbers, so archive 2 comes before 10, which sorting by name would reverse.
  // The path settles a tie between a .log and a .log.gz of the same date and number.
  std::ranges::sort(files, [](const DatedLog& a, const DatedLog& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.index != b.index) return a.index < b.index;
    return a.path < b.path;
  });
  const fs::path latest = logs_dir / "latest.log";
  struct stat st {};
  // Added after the sort, so it stays last whatever its date.
  if (::stat(latest.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    std::time_t t = st.st_mtim.tv_sec;
    std::tm tm{};
    if (::localtime_r(&t, &tm))
      files.push_back({{tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1), static_cast<std::uint32_t>(tm.tm_mday)},
                       0, latest});
  }

  BackfillState state;
  state.cutoff_ms = cutoff_ms;
  for (const DatedLog& file : files) {
    if (state.stop) break;
    LineReader reader(file.path, inflate_cap);
    if (!reader.opened()) {
      core::log::debug("varu_game::server_time", "server time: {} not read: {}", file.path.string(),
                       reader.error_text().empty() ? "couldn't open the gzip stream" : reader.error_text());
      continue;
    }
    const LogBase base = base_of(file.date);
    std::vector<std::string> first;
    std::string line;
    bool failed = false;
    while (first.size() < kFirstLines) {
      if (!reader.next(line)) {
        failed = !reader.error_text().empty();
        break;
      }
      first.push_back(line);
    }
    // Nothing of this file has reached the parser yet, so skipping it leaves the state as it was.
    // A failure further on keeps what was parsed up to there.
    if (failed) {
      core::log::debug("varu_game::server_time", "server time: {} not read: {}", file.path.string(), reader.error_text());
      continue;
    }
    // A start line means a new run: a session still open ended with the last line dated so far, so
    // it is closed before the parser moves last_seen on. Without one the session carries over:
    // joined at 10:00:00 in one archive and left at 10:00:10 in the next gives 10 s.
    if (state.last_seen && std::ranges::any_of(first, [](const std::string& l) { return is_start_line(l); })) {
      state.target.reset();
      close_pending(state, *state.last_seen);
    }
    for (const auto& l : first) {
      parser(state, l, base);
      if (state.stop) break;
    }
    while (!state.stop && reader.next(line)) parser(state, line, base);
    if (!state.stop && !reader.error_text().empty())
      core::log::debug("varu_game::server_time", "server time: {} not read: {}", file.path.string(), reader.error_text());
  }
  // What is still open ends at the cutoff when the pass was stopped, else at the last dated line.
  // With no dated line there is no time to close it at, and it is dropped.
  if (state.stop)
    close_pending(state, state.cutoff_ms);
  else if (state.last_seen)
    close_pending(state, *state.last_seen);
  else
    state.pending.reset();
  return std::move(state.sessions);
}

}  // namespace varu::game
