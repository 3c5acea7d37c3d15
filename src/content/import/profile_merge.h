// One record per game folder for the Minecraft Launcher's profiles: of each
// group of profiles that share a folder, the most recently played one stays,
// listing every profile of the group (itself first) when there are several.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "content/import/instance_record.h"

namespace varu::content {

// The short form of a record, for `shared_profiles`.
SharedProfile shared_profile_of(const ImportedInstance& record);

// Walks the groups in the order given, one group per `next()`; empty groups
// yield nothing. Touches no files.
class SharedProfileMerge {
 public:
  explicit SharedProfileMerge(std::vector<std::vector<ImportedInstance>> groups) : groups_(std::move(groups)) {}
  // The next group's record, or none when every group is done.
  std::optional<ImportedInstance> next();

 private:
  std::vector<std::vector<ImportedInstance>> groups_;
  std::size_t at_ = 0;
};

inline SharedProfileMerge merge_shared_profiles(std::vector<std::vector<ImportedInstance>> groups) {
  return SharedProfileMerge(std::move(groups));
}

}  // namespace varu::content
