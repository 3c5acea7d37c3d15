// The sizes of many folder trees at once: every tree is walked by a few
// threads together, each taking the next folder any of them has found, with
// `statx` relative to the open folder. Each tree adds its bytes to a slot of
// the caller's choosing. As a walk one tree after the other would, files
// are file lengths, symbolic links and special files below a tree's top are
// passed over, nothing that can't be read fails, and a file with several
// hard links counts once, for the first tree (in the order given) that holds
// it. A folder left for another walker holds its parent open: past 256 of
// those, a walker takes the folder's tree alone, at any depth with a few
// descriptors. Blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace varu::game {

struct TreeJob {
  std::filesystem::path path;
  std::size_t slot = 0;
  // A symbolic link at the top is measured at its real target; otherwise
  // the link itself counts for nothing.
  bool follow_top = false;
};

// The bytes of each slot (`slots` of them) once every tree is walked.
std::vector<std::uint64_t> tree_sizes(const std::vector<TreeJob>& jobs, std::size_t slots);

}  // namespace varu::game
