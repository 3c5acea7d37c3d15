// Adding files the user hands in (picked or dropped) to an instance: each is
// classified by its name and, for a ".zip", by its archive's directory
// alone, then copied into its content folder under a cleaned name. Nothing
// of a file is ever run, and `content.json` is left to the next refresh.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/content/target.h"
#include "content/util/file_names.h"

namespace varu::content {

struct AddedFile {
  std::string name;       // its name in the folder
  bool replaced = false;  // a file of that name, on or off, was there
  ContentFolder folder = ContentFolder::Mods;
  bool operator==(const AddedFile&) const = default;
};

// Why a file was not added: "unreadable", "folder", "not_content",
// "needs_loader", "modpack" or "already_there".
struct SkippedFile {
  std::string reason;
  bool operator==(const SkippedFile&) const = default;
};

using AddOutcome = std::variant<AddedFile, SkippedFile>;

// One file: the checks in order (status: a folder is "folder", anything
// else that isn't a regular file once links are followed, a FIFO or a
// device, "unreadable" without being opened; name, extension, archive layout),
// the cleaned name (`sanitize_download_name`; one `content_file_name_ok`
// still refuses is "unreadable"), the identical-file test against the name
// and its ".disabled" form, then a copy into a fresh "{name}.part" renamed
// over the target; the ".disabled" form goes once the copy is in. Never
// fails: every failure is a skip with its reason.
AddOutcome add_classify_file(const ContentTarget& target, const std::filesystem::path& source,
                             std::string_view file_name);

struct AddResult {
  std::vector<AddedFile> added;
  std::vector<std::pair<std::string, std::string>> skipped;  // file name, reason
};

// Every path in order, each skip logged ("not added: {} ({})"). Blocking;
// the caller holds the instance's content lock.
AddResult add_content_files(const ContentTarget& target, const std::vector<std::string>& paths);

}  // namespace varu::content
