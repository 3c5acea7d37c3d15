// Removing named files (or pack folders) from one content folder with their
// `content.json` entries.
#pragma once

#include <string>
#include <vector>

#include "content/content/target.h"
#include "content/util/file_names.h"
#include "core/error.h"

namespace varu::content {

// Under the instance's content lock, name by name in order: a name the
// folder can't hold ends the run (`InvalidInput` "Invalid file name "{}"
// ({})."); a missing file is nothing to delete; a folder goes with
// everything in it; anything else, a symbolic link included, is deleted as
// itself (a link's target is never touched); its entry goes. The index is
// written once every name is done; a failure leaves it unwritten (files
// already deleted stay deleted and the next refresh drops their entries).
core::Status content_remove(const ContentTarget& target, ContentFolder folder, std::vector<std::string> names);

// The same in the mods folder.
core::Status content_remove(const ContentTarget& target, std::vector<std::string> names);

}  // namespace varu::content
