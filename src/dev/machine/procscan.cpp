#include "dev/machine/procscan.h"

#include <cerrno>

#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

template <class T>
std::optional<T> number(std::string_view s) {
  if (s.starts_with('+')) return std::nullopt;
  return core::parse_decimal<T>(s);
}

}  // namespace

std::vector<std::string_view> proc_fields(std::string_view s) {
  std::vector<std::string_view> out;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = number<std::uint32_t>(core::trim_unicode(text.substr(0, open)));
  if (!pid) return std::nullopt;
  ProcStat st;
  st.pid = *pid;
  st.comm = std::string(text.substr(open + 1, close - open - 1));
  const std::string_view rest = close + 2 <= text.size() ? text.substr(close + 2) : std::string_view();
  const std::vector<std::string_view> f = proc_fields(rest);
  if (f.size() < 20) return std::nullopt;
  st.state = f[0][0];
  auto ppid = number<std::uint32_t>(f[1]);
  auto pgrp = number<std::uint32_t>(f[2]);
  auto session = number<std::uint32_t>(f[3]);
  auto start = number<std::uint64_t>(f[19]);
  if (!ppid || !pgrp || !session || !start) return std::nullopt;
  st.ppid = *ppid;
  st.pgrp = *pgrp;
  st.session = *session;
  st.starttime = *start;
  return st;
}

std::optional<ProcStat> process_start_time(std::uint32_t pid) {
  auto text = core::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto st = parse_proc_stat(*text);
  if (!st || st->state == 'Z') return std::nullopt;
  return st;
}

ProcessScan::ProcessScan() : dir_(::opendir("/proc")) {}

ProcessScan::~ProcessScan() {
  if (dir_) ::closedir(dir_);
}

std::optional<ProcStat> ProcessScan::process_info() {
  while (dir_) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      ::closedir(dir_);
      dir_ = nullptr;
      break;
    }
    const std::string_view name(entry->d_name);
    if (!core::utf8_valid(name)) continue;
    auto pid = number<std::uint32_t>(name);
    if (!pid) continue;
    if (auto st = process_start_time(*pid)) return st;
  }
  return std::nullopt;
}

std::vector<ProcStat> list_pids() {
  std::vector<ProcStat> out;
  ProcessScan scan;
  while (auto st = scan.process_info()) out.push_back(std::move(*st));
  return out;
}

}  // namespace varu::dev
