// The dev host's single-instance lock `host.lock` in the dev home: an
// exclusive advisory lock (flock) on the whole file, which dies with its
// process, so a lock left by a host that died is free again at once. The
// file is never truncated on open and never deleted; while a host holds it
// it contains the host's pid and a line feed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::dev {

// An open, locked descriptor; closing it releases the lock.
class HostLock {
 public:
  explicit HostLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// Tries the lock every 20 ms (sleeping on the calling thread) until
// `patience` has passed since the call; none when another process still
// holds it then. An `Io` error with the path when the file can't be opened.
// Once held, the file is emptied and the pid written (failures there are
// ignored).
core::Result<std::optional<HostLock>> acquire_host_lock(
    const std::filesystem::path& path, std::chrono::milliseconds patience = std::chrono::milliseconds(500));

}  // namespace varu::dev
