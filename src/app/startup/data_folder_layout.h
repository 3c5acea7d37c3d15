// The names the start-up sweep of the data folder takes from the modules
// that write them (`core::DataFolderLayout`): core lies below them all, so
// the start-up code, above them all, hands the names down.
#pragma once

#include "core/util/temp_sweep.h"

namespace varu::app {

// The layout as the writers name it today: the instances' trash, an
// instance's records and game folder, the modpack backups' and the retarget
// undo's copies of game files, a launcher-made server's folder and what is
// set up there, and the files prepared in a test client's folder.
const core::DataFolderLayout& data_folder_layout();

}  // namespace varu::app
