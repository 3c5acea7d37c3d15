#include "dev/machine/procscan.h"

#include <cerrno>

#include "core/util/decimal.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

template <class T>
std::optional<T> number(std::string_view s) {
  if (s.starts_with('+')) return std::nullopt;
  return core::parse_decimal<T>(s);
}

}  // namespace

std::optional<core::proc::Stat> process_start_time(std::uint32_t pid) {
  auto st = core::proc::stat_of(pid);
  if (!st || st->state == 'Z') return std::nullopt;
  return st;
}

ProcessScan::ProcessScan() : dir_(::opendir("/proc")) {}

ProcessScan::~ProcessScan() {
  if (dir_) ::closedir(dir_);
}

std::optional<core::proc::Stat> ProcessScan::process_info() {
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

std::vector<core::proc::Stat> list_pids() {
  std::vector<core::proc::Stat> out;
  ProcessScan scan;
  while (auto st = scan.process_info()) out.push_back(std::move(*st));
  return out;
}

}  // namespace varu::dev
