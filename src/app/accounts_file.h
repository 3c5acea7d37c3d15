// The account store's file at start: `accounts.json` in the data folder is
// read; a damaged one is set aside as `accounts.json.corrupt` and the store
// starts empty. The accounts subsystem reads the records themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace varu::app {

struct Accounts {
  // The file's JSON text, or nothing when there was none (or it was damaged).
  std::optional<std::string> document;
  bool dev_mode = false;
};

// Reads root/"accounts.json". A file that isn't one JSON object is logged
// ("{} is damaged, starting with no accounts: {}"), moved aside and read as
// none; a file that can't be read or moved is an `Io` error.
core::Result<Accounts> load_accounts_file(const std::filesystem::path& root);

}  // namespace varu::app
