/*
 * Gathers the names that the writing modules use for their folders and files into one constant
 * layout, which the start-up sweep reads. Nothing is spelled out here, so a writer that changes
 * the value of its constant changes the sweep with it.
 */
#include "app/startup/data_folder_layout.h"

#include <string_view>

#include "content/mrpack/backup.h"
#include "content/retarget/undo.h"
#include "dev/clients/client_folder.h"
#include "dev/clients/run_record.h"
#include "dev/process/server_files.h"
#include "dev/records/server_folder.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::app {

namespace {

// A modpack update's backup (done, under way, or kept after a failed put
// back: "{folder}.failed-{secs}") and a retarget's undo.
constexpr core::GameFileCopies kGameFileCopies[] = {
    {.owner = content::kBackupFolder, .copies = content::kBackupFiles, .suffixed = true},
    {.owner = content::kBackupStaging, .copies = content::kBackupFiles},
    {.owner = content::kRetargetUndoDir, .copies = content::kRetargetUndoMods},
};

// The run record is listed beside the two files of the client's preparation, since it lies in the
// same folder.
constexpr std::string_view kTestClientFolderWrites[] = {dev::kClientOptionsFile, dev::kClientServerListFile,
                                                        dev::kClientRecordFile};

// Built at compile time, so it is ready whatever the order of static initialisation.
constexpr core::DataFolderLayout kLayout{
    .trash = game::kTrashFolder,
    .instance_records = game::kInstanceRecordsFolder,
    .instance_game = game::kInstanceGameFolder,
    .game_file_copies = kGameFileCopies,
    .dev_server_folder = dev::kManagedServerFolder,
    .server_folder_writes = dev::kServerFolderTopFiles,
    .test_client_writes = kTestClientFolderWrites,
};

}  // namespace

const core::DataFolderLayout& data_folder_layout() { return kLayout; }

}  // namespace varu::app
