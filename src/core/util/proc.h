// Reading Linux's /proc: a process's stat line (its parent, session, CPU
// times and start), working folder, command line and environment, the
// figures of /proc/meminfo and of a process's status file, and the machine's
// CPU times from the first line of /proc/stat. A process is known by its id
// together with its start ticks, since an id the system hands out again
// comes with another start. Nothing here fails: what can't be read or
// doesn't parse is none or empty. Blocking (it reads files).
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::core::proc {

// The whole of a /proc file (which tells no size up front); none when it
// can't be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The folder of process `pid` under /proc.
std::filesystem::path folder_of(std::uint32_t pid);

struct Stat {
  std::uint32_t pid = 0;
  std::string comm;  // the command name between the parentheses (may hold spaces and parentheses)
  char state = '?';  // 'Z' for a zombie
  std::uint32_t ppid = 0;
  std::uint32_t pgrp = 0;
  std::uint32_t session = 0;
  std::uint64_t utime = 0;      // clock ticks in user mode (field 14)
  std::uint64_t stime = 0;      // clock ticks in kernel mode (field 15)
  std::uint64_t starttime = 0;  // clock ticks after boot (field 22)
  bool operator==(const Stat&) const = default;
};

// The text of a /proc/{pid}/stat file; none when a field up to the start
// time is missing or doesn't read. The fields after the name are counted
// from the last ")", since the name may hold anything.
std::optional<Stat> parse_stat(std::string_view text);
// One walk over the entries of /proc: each `process_info` call gives the next
// live process (zombies left out), or none at the end (and after it).
class ProcessScan {
 public:
  ProcessScan();
  ~ProcessScan();
  ProcessScan(const ProcessScan&) = delete;
  ProcessScan& operator=(const ProcessScan&) = delete;

  std::optional<Stat> process_info();

 private:
  DIR* dir_ = nullptr;
};

// Every live process, in the order /proc lists them; empty when /proc can't
// be read.
std::vector<Stat> list_pids();

// The stat line of process `pid`, whatever its state (a zombie too).
std::optional<Stat> stat_of(std::uint32_t pid);
// Its start, in clock ticks after boot.
std::optional<std::uint64_t> start_ticks(std::uint32_t pid);

// Whether process `pid` still runs, by the signal-0 probe: this process
// does, and so does one we may not signal (EPERM) and a zombie its parent
// hasn't reaped yet. An id outside 1..INT32_MAX names none.
bool process_alive(std::int64_t pid);
// Whether process `pid` still runs, by its stat file: it reads and its
// state isn't Z, or it is a zombie leader whose other threads still run. A
// zombie nobody has reaped yet counts as ended.
bool process_running(std::uint32_t pid);
// Waits until `pid` stops running (as `process_running` tells) or `deadline`
// passes, on the process's own descriptor (pidfd), not by polling; true when
// it has stopped. A kernel deadline, so the real clock.
bool wait_process_gone(std::uint32_t pid, std::chrono::steady_clock::time_point deadline);

// Where the link /proc/{pid}/cwd points; none when it can't be read.
std::optional<std::filesystem::path> cwd_of(std::uint32_t pid);
// The arguments of /proc/{pid}/cmdline, the program first; empty when it
// can't be read (a kernel thread has none).
std::vector<std::string> cmdline_of(std::uint32_t pid);
// The "NAME=value" entries of /proc/{pid}/environ (only its owner and root
// may read it); empty when it can't be read.
std::vector<std::string> environ_of(std::uint32_t pid);
// The pieces of a list whose items each end with a NUL (the last one may
// lack it).
std::vector<std::string> nul_separated(std::string_view bytes);

// The runs between ASCII white space of a /proc line.
std::vector<std::string_view> fields(std::string_view line);
// The number after `key` (as "MemAvailable:") on the first line that starts
// with it, in the file's own unit (kB for memory); none when there is no
// such line or its second field isn't a number (`parse_decimal`). For the
// texts of /proc/meminfo and /proc/{pid}/status.
std::optional<std::uint64_t> figure(std::string_view text, std::string_view key);
// A figure of /proc/meminfo.
std::optional<std::uint64_t> meminfo_figure(std::string_view key);

// The machine's CPU time in clock ticks: busy (all but idle and I/O wait)
// and total, over the first eight counters of the "cpu" line.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  bool operator==(const CpuTimes&) const = default;
};
// The "cpu " line of /proc/stat; none for any other line.
std::optional<CpuTimes> parse_cpu_line(std::string_view line);
// The first line of /proc/stat.
std::optional<CpuTimes> machine_cpu_times();

}  // namespace varu::core::proc
