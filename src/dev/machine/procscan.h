// The Linux process table under /proc: one process's stat line parsed, the
// process behind an id (none for a zombie), and the walk over every live
// process. A process is known by its id together with its start time, since
// an id the system hands out again comes with another start time. Nothing
// here fails: unreadable entries, vanished processes and malformed lines are
// left out.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct ProcStat {
  std::uint32_t pid = 0;
  std::string comm;  // the command name between the parentheses (may hold spaces and parentheses)
  char state = '?';
  std::uint32_t ppid = 0;
  std::uint32_t pgrp = 0;
  std::uint32_t session = 0;
  std::uint64_t starttime = 0;  // clock ticks after boot (field 22)
  bool operator==(const ProcStat&) const = default;
};

// The text of /proc/{pid}/stat parsed; none when any field is missing or
// doesn't read.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The process with this id, from /proc/{pid}/stat; none when it can't be read
// or parsed, or the process is a zombie.
std::optional<ProcStat> process_start_time(std::uint32_t pid);

// The fields of a /proc line: the runs between ASCII white space.
std::vector<std::string_view> proc_fields(std::string_view line);

// One walk over the entries of /proc: each `process_info` call gives the next
// live process, or none at the end (and after it).
class ProcessScan {
 public:
  ProcessScan();
  ~ProcessScan();
  ProcessScan(const ProcessScan&) = delete;
  ProcessScan& operator=(const ProcessScan&) = delete;

  std::optional<ProcStat> process_info();

 private:
  DIR* dir_ = nullptr;
};

// Every live process, in the order /proc lists them; empty when /proc can't
// be read.
std::vector<ProcStat> list_pids();

}  // namespace varu::dev
