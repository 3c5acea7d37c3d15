/*
 * Turns the text files under /proc into values, with parsers that take plain text kept apart from
 * the functions that read the files. Process queries go through `stat_of`, which reads one stat
 * file and hands it to `parse_stat`; the scan, the start ticks and the running check all build on
 * it. Failure travels up as none or an empty list, so a process that ends between two reads looks
 * like one that was never there. `wait_process_gone` adds a pidfd to sleep on, but takes its
 * answer from `process_running`.
 */
#include "core/util/proc.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"

namespace varu::core::proc {

namespace {

namespace fs = std::filesystem;

// A plain decimal number: digits only, as /proc writes them.
template <class T>
std::optional<T> number(std::string_view s) {
  // `parse_decimal` accepts a leading plus, so it is refused here: a parent id of "+1" makes the
  // whole stat line unreadable.
  if (s.starts_with('+')) return std::nullopt;
  return parse_decimal<T>(s);
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

fs::path folder_of(std::uint32_t pid) { return fs::path("/proc") / std::to_string(pid); }

std::optional<Stat> parse_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  // A ")" before the first "(", as in "7 )x( R", must stop here, or the length of the name below
  // would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = number<std::uint32_t>(base::trim_ascii_space(text.substr(0, open)));
  if (!pid) return std::nullopt;
  Stat st;
  st.pid = *pid;
  st.comm = std::string(text.substr(open + 1, close - open - 1));
  // Fields 3 on; field 22, the start, is the 20th.
  const std::vector<std::string_view> f = fields(text.substr(close + 1));
  // Field n sits at index n - 3, so utime (14) is `f[11]` and the start (22) is `f[19]`, the
  // highest index used. `fields` gives no empty pieces, so `f[0][0]` exists.
  if (f.size() < 20) return std::nullopt;
  st.state = f[0][0];
  auto ppid = number<std::uint32_t>(f[1]);
  auto pgrp = number<std::uint32_t>(f[2]);
  auto session = number<std::uint32_t>(f[3]);
  auto utime = number<std::uint64_t>(f[11]);
  auto stime = number<std::uint64_t>(f[12]);
  auto start = number<std::uint64_t>(f[19]);
  if (!ppid || !pgrp || !session || !utime || !stime || !start) return std::nullopt;
  st.ppid = *ppid;
  st.pgrp = *pgrp;
  st.session = *session;
  st.utime = *utime;
  st.stime = *stime;
  st.starttime = *start;
  return st;
}

ProcessScan::ProcessScan() : dir_(::opendir("/proc")) {}

ProcessScan::~ProcessScan() {
  if (dir_) ::closedir(dir_);
}

std::optional<Stat> ProcessScan::process_info() {
  // A null `dir_` means both that /proc didn't open and that the walk is over, so either way the
  // call gives none.
  while (dir_) {
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      ::closedir(dir_);
      // Cleared so that the destructor doesn't close the folder a second time and later calls
      // don't read from it.
      dir_ = nullptr;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name.empty() || name.front() == '+') continue;
    const auto pid = parse_decimal<std::uint32_t>(name);
    if (!pid) continue;
    // A process may end after its entry was listed; its stat then doesn't read and the walk goes
    // on to the next entry.
    if (auto st = stat_of(*pid); st && st->state != 'Z') return st;
  }
  return std::nullopt;
}

std::vector<Stat> list_pids() {
  std::vector<Stat> out;
  ProcessScan scan;
  while (auto st = scan.process_info()) out.push_back(std::move(*st));
  return out;
}

std::optional<Stat> stat_of(std::uint32_t pid) {
  auto text = read_file(folder_of(pid) / "stat");
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
  auto st = stat_of(pid);
  if (!st) return std::nullopt;
  return st->starttime;
}

bool process_alive(std::int64_t pid) {
  // `kill` takes 0 and negative ids as process groups, and a larger id would not fit `pid_t`, so
  // these must not reach it.
  if (pid <= 0 || pid > INT32_MAX) return false;
  if (pid == ::getpid()) return true;
  // With a pid above 0 and signal 0, kill fails only with ESRCH or EPERM.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool process_running(std::uint32_t pid) {
  const auto stat = stat_of(pid);
  if (!stat) return false;
  if (stat->state != 'Z') return true;
  std::error_code ec;
  std::size_t tasks = 0;
  // The task folder has one entry per thread and still lists a zombie leader, so two entries mean
  // that another thread is left. An error during the walk counts as not running.
  for (fs::directory_iterator it(folder_of(pid) / "task", ec), end; !ec && it != end; it.increment(ec)) ++tasks;
  return !ec && tasks >= 2;
}

std::optional<fs::path> cwd_of(std::uint32_t pid) {
  std::error_code ec;
  fs::path cwd = fs::read_symlink(folder_of(pid) / "cwd", ec);
  if (ec) return std::nullopt;
  return cwd;
}

std::vector<std::string> nul_separated(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos) end = bytes.size();
    out.emplace_back(bytes.substr(pos, end - pos));
    // Stepping past the NUL keeps empty items: "a\0\0b" gives "a", "" and "b", while a NUL at the
    // very end adds nothing.
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> cmdline_of(std::uint32_t pid) {
  return nul_separated(read_file(folder_of(pid) / "cmdline").value_or(""));
}

std::vector<std::string> environ_of(std::uint32_t pid) {
  return nul_separated(read_file(folder_of(pid) / "environ").value_or(""));
}

// The pieces are views into `s`, so its text must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && base::is_ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !base::is_ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> figure(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // This is a plain prefix match, so the key needs its colon to name one line exactly.
    if (line.starts_with(key)) {
      const auto pieces = fields(line);
      // The first matching line decides, even when it holds no number; later ones aren't tried.
      if (pieces.size() < 2) return std::nullopt;
      return parse_decimal<std::uint64_t>(pieces[1]);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> meminfo_figure(std::string_view key) {
  auto text = read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return figure(*text, key);
}

std::optional<CpuTimes> parse_cpu_line(std::string_view line) {
  // The space after "cpu" keeps out the lines of single cores, such as "cpu0".
  if (!line.starts_with("cpu ")) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  // A piece that isn't a number is dropped and later ones move up: "cpu 10 x 20" counts as 10 and
  // 20, busy 30 of 30.
  for (std::string_view piece : fields(line.substr(4)))
    if (auto n = number<std::uint64_t>(piece)) numbers.push_back(*n);
  std::uint64_t total = 0;
  // Guest times follow the eighth counter, and Linux already includes them in the user and nice
  // times, so adding them would count them twice.
  for (std::size_t i = 0; i < numbers.size() && i < 8; ++i) total += numbers[i];
  // Idle and I/O wait are the fourth and fifth counters: "100 0 50 800 50" totals 1000 with 850
  // idle, so 150 busy.
  const std::uint64_t idle = (numbers.size() > 3 ? numbers[3] : 0) + (numbers.size() > 4 ? numbers[4] : 0);
  return CpuTimes{total > idle ? total - idle : 0, total};
}

std::optional<CpuTimes> machine_cpu_times() {
  auto text = read_file("/proc/stat");
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return parse_cpu_line(line);
}

bool wait_process_gone(std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
  if (pid == 0 || !process_running(pid)) return true;
  const base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  // Without a descriptor there is nothing to sleep on, so the present state is the answer, before
  // the deadline.
  if (!fd) return !process_running(pid);
  while (process_running(pid)) {
    // Rounded up, so that a last fraction of a millisecond still waits instead of becoming 0 and
    // ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
    // The descriptor turns readable when the process ends. After a signal (EINTR) or a wait capped
    // at INT_MAX, the loop checks the process and works out the time left again.
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX))) < 0 && errno != EINTR) break;
  }
  return !process_running(pid);
}

}  // namespace varu::core::proc
