// The launcher-made servers of the registry in step with their records in
// `<dev home>/servers`, as one step of the registry sync.
#pragma once

#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Each folder with a readable `server.json` the registry doesn't hold is
// registered under the folder's name (records already registered aren't
// parsed again, so a damaged one keeps the loaded record; one that doesn't
// parse isn't added), and launcher-made servers whose record is gone and
// whose run isn't live are removed. True when an entry was added or removed.
bool read_bench_servers(DevManager& manager);

}  // namespace varu::dev
