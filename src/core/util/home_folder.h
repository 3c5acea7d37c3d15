// The user's home folder, for code that looks for folders of other programs
// there. Kept apart from paths.h so that its few users don't rebuild with it.
#pragma once

#include <string>

namespace varu::core {

// HOME when set and non-empty, else the current user's home from the user
// database; empty when neither gives one.
std::string home_folder();

// The user's data folder: XDG_DATA_HOME when set and absolute, else
// ".local/share" in the home folder; empty when there is no home folder.
std::string user_data_folder();

}  // namespace varu::core
