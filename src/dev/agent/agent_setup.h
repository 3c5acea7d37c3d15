// The files that connect an AI coding agent working in a folder to the dev
// bench: the `varu-dev` MCP server in `.mcp.json`, two agent skills under
// `.claude/skills/`, on request a marked section of `AGENTS.md`, and a hint
// when the folder still needs a workspace manifest or a registration. A
// differing file, entry or section is replaced only with `force`; every
// decision is reported as a line for the user. A file that is a link is
// written where it leads only while that stays inside the folder; one
// leading out is left as it is and reported, unless `through_links` asks to
// write through it to the existing file there, and a file out of the folder
// that a forced set-up would replace whole is written only once the user
// confirmed that file by name (`replace_outside`). Another user's file,
// however reached, is refused and listed. Every file is read and written
// beneath the folder held once for the set-up. Blocking file work.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/records/project_files.h"

namespace varu::dev {

struct AgentSetupOptions {
  std::string command;  // how agents start the command-line tool ("varu" or its path)
  bool agents_md = false;
  bool force = false;
  // Write through a link leading out of the folder to the existing file it
  // leads to (never to nothing: that is left all the same). `force` alone
  // never writes out of the folder.
  bool through_links = false;
  // The files out of the folder (their paths, links resolved) that a forced
  // set-up may replace whole through a link, as the user confirmed each.
  std::vector<std::string> replace_outside;
  // The check of the folder once held, before anything is written in it
  // (`require_project_trust`); none: no check.
  ProjectCheck check_folder;
};

// A file the set-up left as it was: it differs from what the set-up writes
// (`force` replaces it), or it is a link leading out of the folder
// (`through_links` writes through it when it leads to a file).
struct AgentFileKept {
  std::string file;  // relative to the folder
  // "own_entry": `.mcp.json` runs its own `varu-dev` (`command` is what it
  // runs, "?" when it names none); "differs": a skill file of other text;
  // "section_differs": `AGENTS.md`'s marked section; "leads_out": a link to
  // `leads_to`, a file out of the folder; "leads_nowhere": a link to
  // `leads_to` out of the folder, where nothing is; "replace_outside": a
  // link to `leads_to`, a file out of the folder that `force` would replace
  // whole (`replace_outside` naming it writes it).
  std::string why;
  std::optional<std::string> command;
  std::optional<std::string> leads_to;
};

// A file the set-up refused: it leads to a file or link of another user.
struct AgentFileRefused {
  std::string file;                     // relative to the folder
  std::string owner;                    // the user's name, else the uid
  std::optional<std::string> leads_to;  // where it leads, when known
};

struct AgentSetupReport {
  std::string dir;  // the folder, absolute, without links
  std::string command;
  std::vector<std::string> lines;
  std::vector<std::string> written;  // relative to the folder
  std::vector<AgentFileKept> kept;   // in the order of the lines
  std::vector<AgentFileRefused> refused;
};

// {"dir", "command", "lines", "written", "kept": [{"file", "why",
// "command"?, "leadsTo"?}], "refused": [{"file", "owner", "leadsTo"?}]}.
nlohmann::ordered_json agent_setup_report_json(const AgentSetupReport& report);

// True when a folder is a registered workspace.
using IsRegisteredWorkspace = std::function<bool(const std::filesystem::path&)>;

// The whole operation; a file of another user is refused and listed (its
// line in `dev_project_file_of_another_user`'s words), the rest go on.
// Stops at the first error (`dev_folder_missing`, `dev_mcp_json_invalid`,
// `dev_project_file_of_another_user` for a link of another user in the
// folder's own place, or `Io` for a file that can't be written).
core::Result<AgentSetupReport> write_agent_setup(const std::filesystem::path& folder, const AgentSetupOptions& options,
                                                 const IsRegisteredWorkspace& is_registered);

// The two skill files' whole texts (front matter and body).
std::string varu_dev_skill();
std::string varu_dev_workspace_skill();

// The marked section of `AGENTS.md`, ending in a line feed.
std::string agents_md_section();

// Every line that begins with "#" gets one more "#".
std::string demote_headings(std::string_view text);

// The folder holding `varu-dev.yml`, walking up at most five folders and
// stopping at a `.git`; none when there is none.
std::optional<std::filesystem::path> find_workspace_root(const std::filesystem::path& folder);

}  // namespace varu::dev
