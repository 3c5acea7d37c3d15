// `running.json` in the dev home: the dev servers the user wants running,
// with the boot id and time of the last write, so that after a reboot (or a
// dev host that stopped its servers) the bench can tell what to start
// again. Starts add a server, a stop at the user's request and a deletion
// remove it. Nothing here reports an error: a damaged file reads as empty
// and a failed write leaves the old file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varu::dev {

struct RunningSet {
  std::optional<std::string> boot_id;
  std::optional<std::string> updated_at;  // RFC 3339
  std::vector<std::string> servers;       // in the order they were added
  bool operator==(const RunningSet&) const = default;
};

// The trimmed text of /proc/sys/kernel/random/boot_id; none when it can't be
// read or is empty.
std::optional<std::string> current_boot_id();

std::filesystem::path running_set_path(const std::filesystem::path& dev_home);
RunningSet read_running_set(const std::filesystem::path& dev_home);
// Pretty-printed, the three keys in order, absent values as null, no line
// feed at the end; written atomically; a failure is dropped.
void write_running_set(const std::filesystem::path& dev_home, const RunningSet& set);

// Records that a server now runs (or no longer does). The file is rewritten
// when the membership changes, and on the first upkeep after a reboot (a
// new boot id). A read-change-write: the caller runs one at a time (the
// manager's `note_server_running` does). Blocking.
void note_server_running(const std::filesystem::path& dev_home, const std::string& server_id, bool running,
                         const std::optional<std::string>& boot_id = current_boot_id());

}  // namespace varu::dev
