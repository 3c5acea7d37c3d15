// The instances the user chose, read again from their sources by instance
// key just before they are imported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/import/instance_record.h"
#include "core/error.h"

namespace varu::content {

// The record a key names, read afresh with the reader of its kind (an
// instance folder picked on its own when its root isn't a launcher root);
// commands stripped unless the root is a known launcher folder. None for a
// key that doesn't split or names nothing any more.
std::optional<ImportedInstance> import_instance_by_kind(std::string_view key, const ImportContext& context);

// The records of the keys, in order; the first key that finds nothing ends
// the call with `import_source_not_found` ("This instance isn't there any
// more.") without reading the keys after it.
core::Result<std::vector<ImportedInstance>> records_for_keys(const std::vector<std::string>& keys,
                                                             const ImportContext& context);

}  // namespace varu::content
