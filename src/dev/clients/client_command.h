// The pieces of a test client's command line that need nothing but their
// inputs: the JVM arguments that make the client lean and let its Steward
// mod answer, their joining into the launch builder's one-string form, the
// name of the client's systemd unit and the memory cap of its sandbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

// How one client uses the class-data-sharing archives: `Use` maps the base
// and the template's (top) archive; `Create` maps the base and has the JVM
// write the missing top archive at its exit; `BaseOnly` maps the base alone
// while another client of the spawn creates the top one.
enum class CdsMode { Use, Create, BaseOnly };

struct ClientCds {
  std::filesystem::path base;  // the runtime's base archive
  std::filesystem::path top;   // the template's archive
  CdsMode mode = CdsMode::Use;
  bool operator==(const ClientCds&) const = default;
};

// What one client's JVM arguments depend on.
struct ClientLaunchOptions {
  std::optional<ClientCds> cds;       // present only when a base archive exists
  std::optional<std::string> packs;   // "skip" or "load"
  std::uint32_t heap_mb = 0;
  std::uint32_t fps = 0;  // only zero or not matters here
  bool lean = true;
};

// The client's JVM arguments, in order: G1; for lean clients the first JIT
// tier and two processors; the CDS flags of its mode; the Steward mod's
// `steward.lean*` and `steward.mcp.*` properties.
std::vector<std::string> client_jvm_args(const ClientLaunchOptions& options);

// `client_jvm_args` followed by "-Dsteward.servers=" and the published
// server list's path: the whole list a client's command carries.
std::vector<std::string> client_command_jvm_args(const ClientLaunchOptions& options,
                                                 const std::filesystem::path& server_list);

// The arguments as one string, joined by single blanks. An argument that is
// empty or holds white space, a double quote, a single quote or a backslash
// goes between double quotes, its backslashes doubled and its double quotes
// escaped, so that the launch builder's word splitter gives it back whole.
std::string join_jvm_args(std::span<const std::string> args);

// "varu-dev-client-{id}-{6 random hex digits}".
std::string client_unit_name(std::string_view client_id);

// The sandbox's memory cap in MiB: the heap plus 700, plus 5120 for a
// client that loads the servers' resource packs, plus 512 for the client
// whose JVM writes the top archive.
std::uint32_t client_memory_cap_mb(std::uint32_t heap_mb, bool loads_packs, std::optional<CdsMode> cds_mode);

}  // namespace varu::dev
