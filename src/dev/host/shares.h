// The dev manager's running shares of dev servers through the relay, as the
// dev host stops them at its shut-down. This build has no relay: the
// registry stays empty and a previous host's share state is never left.
#pragma once

#include <string>
#include <vector>

#include "base/guarded.h"

namespace varu::dev {

// One running share, by the workspace it shares.
struct ShareHandle {
  std::string workspace;
};

class ShareRegistry {
 public:
  // A copy of the running shares, taken under the registry's lock.
  std::vector<ShareHandle> snapshot() const { return shares_.get(); }

 private:
  base::Guarded<std::vector<ShareHandle>> shares_;
};

// Removes what shares of the previous host left behind (nothing here).
inline void cleanup_stale_shares(ShareRegistry&) {}
// Stops one share (nothing runs here).
inline void stop_share(ShareRegistry&, const ShareHandle&) {}

}  // namespace varu::dev
