// Placing downloaded files into an instance's content folders: the last step
// of every install from Modrinth (versions, content packs, updates). Files
// wait, verified, in the instance's staging folder; placing moves each into
// its folder, keeps the file it replaces as one ".old" backup, and records
// it in `content.json` with its hashes and Modrinth link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/identify.h"
#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/target.h"
#include "content/modrinth/records.h"

namespace varu::content {

// One downloaded file waiting to be placed.
struct StagedFile {
  Version version;                    // the source of the Modrinth link
  std::optional<std::string> sha1;    // hex as Modrinth gave it, either case
  std::optional<std::string> sha512;  // likewise
  std::string name;                   // its name in the folder
  std::filesystem::path staged;       // where it lies, in the staging folder
  // The on-disk name (".disabled" included) of the file of the same folder it
  // takes the place of, as the index keys it.
  std::optional<std::string> replaces;
  ContentFolder folder = ContentFolder::Mods;
  // An update of the file `replaces` names: passed over (and left staged)
  // when its entry or the file itself is gone by the time of placing, and
  // its link keeps the old entry's slug and title.
  bool update = false;
};

// What a placement wrote.
struct InstallReport {
  std::vector<std::string> installed;  // the index keys written, in order
  std::vector<std::string> kept;       // the caller's, unchanged
  std::vector<std::string> projects;   // the project ids placed, each once, in order
  bool operator==(const InstallReport&) const = default;
};

// The instance's staging folder, `staging` in its `.varu` folder.
std::filesystem::path content_staging_dir(const ContentTarget& target);

// Blocking, under the lock the guard holds (released when it returns). Loads
// `content.json`; checks every name first (`name` as a content file name,
// `replaces` as one name inside the folder: "Invalid file name "{}" ({}).",
// `InvalidInput`); then for each file in order creates its folder and:
// - without `replaces`, moves it in when nothing is there (examined without
//   following a link); whatever is there, a link included, stays: when its
//   SHA-1 is the file's (an unreadable one counts as none, and none equals
//   none) the staged copy is deleted, else `content_name_taken` "A different
//   file named "{}" is already there.";
// - with `replaces`, swaps it in by `replace_content_file`, keeping a
//   turned-off file turned off, and drops the old entry (an update whose
//   entry or file is gone is passed over);
// and records a fresh entry: size and time from the disk, the hashes in
// lowercase (one that isn't a digest is dropped), the link with the slug and
// title of `titles`, `replaced` when it replaced a file, `update` checked
// now. Then writes `content.json` and removes the staging folder when empty.
// The first failure ends the run without writing `content.json`: files moved
// before stay (the next refresh finds them), the rest stay staged.
core::Result<InstallReport> place_staged_files(const ContentTarget& target, std::vector<StagedFile> files,
                                               const ProjectNames& titles, std::vector<std::string> kept,
                                               ContentLockGuard guard);

}  // namespace varu::content
