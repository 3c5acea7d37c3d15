/*
 * Tells a missing file from other failures: only an `IoError` with the no-such-file code counts.
 */
#include "game/instance/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varu::game {

bool is_not_found_io(const core::CoreError& e) {
  const auto* io = e.get<core::IoError>();
  return io && io->source.code == std::errc::no_such_file_or_directory;
}

}  // namespace varu::game
