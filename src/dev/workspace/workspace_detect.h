// Workspace detection: the Minecraft server folders in a folder and up to
// three levels below it, how each runs (kind, flavor, version, Java major,
// start command, port, heap, ready line, stop command), and a proposed
// workspace for them with its `varu-dev.yml` text. It only reads, apart
// from a short-lived probe file that tells whether the folder is writable.
// Blocking; never fails: what can't be read counts as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct DetectedServer {
  std::string id;
  std::string path;  // relative to the root; "." for the root itself
  std::string kind;  // paper, velocity, vanilla or fabric
  std::string flavor;
  std::optional<std::string> version;
  std::optional<std::string> jar;
  std::vector<std::string> start;
  std::optional<std::uint32_t> java;
  std::uint32_t memory_mb = 0;
  std::string ready;
  std::string stop;
  std::optional<std::uint16_t> port;
  std::vector<std::string> evidence;
  bool operator==(const DetectedServer&) const = default;
};

struct WorkspaceProposal {
  std::string root;
  std::string id;
  std::string name;
  std::vector<DetectedServer> servers;
  std::string manifest;
  bool writable = false;
  std::vector<std::string> warnings;
};

// Creates the write probe at a path: 0 on success, else the errno. The
// default creates it exclusively, without following a link, mode 0600.
using ProbeCreate = std::function<int(const std::filesystem::path&)>;
int create_probe_file(const std::filesystem::path& path);

WorkspaceProposal propose_workspace(const std::filesystem::path& path, const ProbeCreate& create = create_probe_file);

// The steps of detection. (Server adoption reads jar names by rules of its
// own, so these stand in a namespace of their own.)
namespace detect {

// Appends the server folders at and below `folder` (at `depth` below the root).
void find_server_folders(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                         std::vector<DetectedServer>& servers);
// The first jar whose lower-cased name starts with a known server prefix.
std::optional<std::string> find_server_jar(const std::vector<std::string>& file_names);
DetectedServer classify_server_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                                      const std::vector<std::string>& file_names, std::vector<std::string> evidence);
std::optional<std::string> version_from_jar_name(std::string_view name);
std::uint32_t java_major_for_version(std::string_view version);
// The game version a server folder's files give, as its proposal reads it:
// the server jar's name, its version.json, else the newest version folder.
std::optional<std::string> server_folder_version(const std::filesystem::path& folder);

}  // namespace detect

nlohmann::ordered_json detected_server_json(const DetectedServer& server);
nlohmann::ordered_json workspace_proposal_json(const WorkspaceProposal& proposal);

}  // namespace varu::dev
