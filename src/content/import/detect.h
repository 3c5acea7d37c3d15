// Finding what can be imported: the well-known folders of the other
// launchers read by one worker per launcher family, a folder the user picked
// probed by what it holds, records imported before marked, sizes measured
// within a time budget, and the views the front end receives. Reading only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/import/instance_record.h"
#include "core/error.h"

namespace varu::content {

// The folders the candidates are built on: home (`HOME`, else the account's
// home, else empty), data (`XDG_DATA_HOME`, else home/.local/share) and
// documents (the DOCUMENTS entry of user-dirs.dirs, else home/Documents).
struct BaseFolders {
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path documents;
};
BaseFolders base_folders();

// One well-known folder with its display name and kind.
struct CandidateFolder {
  std::filesystem::path folder;
  std::string name;
  ImportKind kind = ImportKind::Official;
};

// The four families, in the order they are read and logged.
enum class CandidateGroup : std::uint8_t { Official, Mmc, ModrinthApp, CurseForge };
inline constexpr std::size_t kCandidateGroups = 4;

using CandidateFolders = std::array<std::vector<CandidateFolder>, kCandidateGroups>;
// The twelve candidates, built afresh from `base`.
CandidateFolders candidate_folders(const BaseFolders& base);

// True when the folder is, canonically, one of the twelve candidates.
bool is_known_launcher_folder(const std::filesystem::path& folder, const BaseFolders& base = base_folders());

// What reading one candidate gave, for the log.
struct ProbeLine {
  enum class State : std::uint8_t { Missing, NotAFolder, Nothing, Unreadable, Found };
  std::string name;
  std::string path;
  State state = State::Missing;
  std::string text;                       // looked-for text (Nothing) or error (Unreadable)
  std::vector<std::string> skip_reasons;  // Found: of the records not shown, in order
  std::size_t records = 0;
  std::size_t shown = 0;
  std::optional<ImportSource> source;
};
// "missing", "a file, not a folder", "no {}", "unreadable ({})", or "found {}
// instance(s)[, {} shown][; reason]...[; {} more]".
std::string probe_state_text(const ProbeLine& line);

// Marks the records that earlier imports made (by folder first; then, for an
// import whose folder is gone, by kind and source id when that pair occurs
// exactly once). A marked record keeps its first `imported_as`.
void mark_already_imported(std::vector<ImportSource>& sources, const std::vector<ExistingImport>& imported);

// Sets `size_bytes` of every shown record whose folder was measured before
// `budget` ran out (at most four workers share it).
core::Status fill_sizes(std::vector<ImportSource>& sources, std::chrono::milliseconds budget);

// The picked folder as a source with something to import: commands stripped
// unless it is a known launcher folder, earlier imports marked.
// `import_folder_unknown` or `import_folder_empty` otherwise.
core::Result<ImportSource> import_picked_folder(const std::filesystem::path& folder, const ImportContext& context);

inline constexpr std::chrono::milliseconds kSizeBudget{500};

// The two blocking jobs of the detection commands: every candidate, or the
// picked folder, with sizes measured within 500 ms.
core::Result<std::vector<ImportSource>> detection_job(const ImportContext& context,
                                                      const BaseFolders& base = base_folders());
core::Result<ImportSource> picked_folder_job(const std::filesystem::path& folder, const ImportContext& context);

// The launcher family the front end shows for a kind ("polymc" is "prism",
// "modrinth_app" "modrinth", "folder" "official").
std::string_view source_view_kind(ImportKind kind);
// {kind, name, path, instances} with the shown records only, each {key,
// name, gameVersion, loader {kind, version?}, path, modsCount?,
// lastPlayedAt?, status, importedAs?, iconPath?, sizeBytes?}, and
// `unreadable`: the records whose files couldn't be read, each {name, path,
// reason}.
nlohmann::ordered_json import_instance_view(const ImportedInstance& record);
nlohmann::ordered_json import_source_view(const ImportSource& source);

}  // namespace varu::content
