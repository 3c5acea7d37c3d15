// Newer Modrinth versions of an instance's content: the check that records
// what it found on each linked file, and the update job that swaps named
// files for their newer versions.
#pragma once

#include <string>
#include <vector>

#include "content/content/install.h"
#include "content/content/listing.h"
#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "content/util/file_names.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

// Identifies the folder's files, looks up a newer version of each linked
// file with a recorded SHA-1 and records the finding on each entry that
// still has the SHA-1 it was asked with (`update`: {checkedAt, available},
// `available` none when nothing is newer; a file replaced meanwhile gets
// nothing), under the content lock; answers the folder's listing. Blocking.
core::Result<std::vector<ContentItem>> check_content_updates(const ContentTarget& target, ModrinthClient& client,
                                                             ContentFolder folder);

// The update job: finds the named files' newer versions (each name once, in
// the order given; a name that can't be a file name is the error; files
// without a link or a newer version are passed over), downloads them all
// into staging as one batch (outside any lock; a verified leftover of an
// earlier try is kept), then, under the content lock, swaps each in for its
// file (the old one kept as "{old name}.old", a turned-off file staying
// off) and rewrites `content.json`. Stages: "checkingUpdates",
// "downloadingUpdates", "replacingFiles". Blocking.
core::Status update_content_files(const ContentTarget& target, const InstallServices& services, ContentFolder folder,
                                  const std::vector<std::string>& files, const core::TaskHandle& task);

}  // namespace varu::content
