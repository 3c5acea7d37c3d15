// Adding files the user hands in (picked or dropped) to an instance: each is
// classified by its name and, for a ".zip", by its archive's directory
// alone, then copied into its content folder under a cleaned name. Nothing
// of a file is ever run; `content.json` is left to the next refresh, or to
// the identification that follows the adding (`add_and_identify`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "content/util/file_names.h"
#include "core/async/wait.h"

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

// `add_content_files` under the instance's content lock, then the added
// files' folders linked to Modrinth, waiting at most `identify_limit` after
// the copies: when the time runs out the lookup is told to stop and left
// behind (its store is one atomic write, so `content.json` stays whole
// either way); a slow or failed lookup is only logged and left to a later
// identification. Blocking.
AddResult add_and_identify(const ContentTarget& target, std::shared_ptr<ModrinthClient> client,
                           const std::vector<std::string>& paths, core::async::Clock::duration identify_limit);

// {added: [{file, kind, replaced}], skipped: [{name, reason}]}.
nlohmann::ordered_json add_result_json(const AddResult& result);

}  // namespace varu::content
