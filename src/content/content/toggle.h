// Turning one content file on or off: it is renamed to or from its name
// with ".disabled", and its `content.json` entry moves unchanged to the new
// key, so hashes, link, update check and metadata stay.
#pragma once

#include <string_view>

#include "content/content/listing.h"

namespace varu::content {

// Under the instance's content lock: checks the name ("Invalid file name
// "{}" ({}).", `InvalidInput`), renames the file unless it already has the
// wanted state (`Io` on the source when it can't be seen, without following
// a link; `content_name_taken` when the new name is there; `Io` on the
// destination when the rename fails), moves the entry, refreshes the folder,
// writes the index and gives the file's item (`NotFound` "\"{name}\"" when
// the folder doesn't list it).
core::Result<ContentItem> content_set_enabled(const ContentTarget& target, ContentFolder folder,
                                              std::string_view name, bool enabled);

// The same in the mods folder.
core::Result<ContentItem> content_set_enabled(const ContentTarget& target, std::string_view name, bool enabled);

// The error of a name a content folder can't hold: `InvalidInput`
// "Invalid file name "{name}" ({reason})."; none for a good name.
std::optional<core::CoreError> invalid_file_name(std::string_view name);

// `content_name_taken`, param `file`: "A file named "{}" is already there.",
// or, for a new file whose name a different one holds, "A different file
// named "{}" is already there.".
core::CoreError content_name_taken(std::string_view name, bool different = false);

}  // namespace varu::content
