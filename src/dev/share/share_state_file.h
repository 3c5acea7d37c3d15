// The state file a workspace may ask for (`share.state_file`): written while
// its share is ready, removed when the share fails or ends, and removed at
// the next host's start when a host ended without removing it.
#pragma once

#include <optional>
#include <string>

#include "dev/manager/dev_manager.h"
#include "dev/share/share_registry.h"

namespace varu::dev {

// The file's text: JSON indented by two spaces, snake_case keys, `{}` for
// an empty object, no line feed at the end.
std::string share_state_file_text(const ShareStateFile& content);

// Brings the entry's state file in line with `content` (none: no file):
// writes it when it differs from the last content written or was removed
// meanwhile, removes it, or does nothing. A failure is logged as a warning
// and tried again at the next call. Blocking.
void write_share_state_file(ShareEntry& entry, const std::optional<ShareStateFile>& content);

// At the host's start: removes the state files of the shareable workspaces
// that have no live share (an info line for each removed). Blocking.
void cleanup_stale_shares(const Shares& shares, const DevManager& manager);

}  // namespace varu::dev
