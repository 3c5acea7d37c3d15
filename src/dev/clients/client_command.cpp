/*
 * Turns a test client's settings into JVM arguments, a joined argument string, a unit name and a
 * memory cap, without touching the disk. The archive mode counts twice: it picks the CDS flags in
 * client_jvm_args and raises the cap in client_memory_cap_mb, so both must be given the same mode.
 */
#include "dev/clients/client_command.h"

#include <fmt/format.h>

#include "core/util/random_token.h"

namespace varu::dev {

std::vector<std::string> client_jvm_args(const ClientLaunchOptions& options) {
  std::vector<std::string> args{"-XX:+UseG1GC"};
  if (options.lean) {
    args.emplace_back("-XX:TieredStopAtLevel=1");
    args.emplace_back("-XX:ActiveProcessorCount=2");
  }
  if (options.cds) {
    const ClientCds& cds = *options.cds;
    // Create names the same two paths as Use; this flag is what lets the JVM write the top archive
    // when it is missing.
    if (cds.mode == CdsMode::Create) args.emplace_back("-XX:+AutoCreateSharedArchive");
    if (cds.mode == CdsMode::BaseOnly) {
      args.push_back(fmt::format("-XX:SharedArchiveFile={}", cds.base.string()));
    } else {
      // The JVM reads the part before the colon as the base archive and the part after it as the
      // top one, so the order matters.
      args.push_back(fmt::format("-XX:SharedArchiveFile={}:{}", cds.base.string(), cds.top.string()));
    }
    args.emplace_back("-Xlog:cds=off");
    args.emplace_back("-Xlog:cds+dynamic=off");
  }
  args.push_back(fmt::format("-Dsteward.lean={}", options.lean ? "true" : "false"));
  if (options.lean) {
    // A rate of 30 gives "-Dsteward.lean.fps=1": the number itself isn't passed on.
    args.push_back(fmt::format("-Dsteward.lean.fps={}", options.fps != 0 ? 1 : 0));
    if (options.packs) args.push_back(fmt::format("-Dsteward.lean.packs={}", *options.packs));
  }
  args.emplace_back("-Dsteward.mcp.external=true");
  args.emplace_back("-Dsteward.mcp.port=0");
  args.emplace_back("-Dsteward.mcp.allow=commands,screenshots");
  return args;
}

std::vector<std::string> client_command_jvm_args(const ClientLaunchOptions& options,
                                                 const std::filesystem::path& server_list) {
  std::vector<std::string> args = client_jvm_args(options);
  args.push_back("-Dsteward.servers=" + server_list.string());
  return args;
}

namespace {

bool needs_quotes(std::string_view arg) {
  // Without quotes an empty argument would vanish among the blanks.
  if (arg.empty()) return true;
  for (char c : arg) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' || c == '\'' ||
        c == '\\')
      return true;
  }
  return false;
}

}  // namespace

std::string join_jvm_args(std::span<const std::string> args) {
  std::string out;
  bool first = true;
  for (const std::string& arg : args) {
    if (!first) out.push_back(' ');
    first = false;
    if (!needs_quotes(arg)) {
      out += arg;
      continue;
    }
    out.push_back('"');
    for (char c : arg) {
      // `-Da="q"` becomes `"-Da=\"q\""`. A single quote needs the outer quotes but no backslash.
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

std::string client_unit_name(std::string_view client_id) {
  return fmt::format("varu-dev-client-{}-{}", client_id, core::random_hex_token(3));
}

std::uint32_t client_memory_cap_mb(std::uint32_t heap_mb, bool loads_packs, std::optional<CdsMode> cds_mode) {
  // With a heap of 2048, packs and Create this is 2048 + 700 + 5120 + 512 = 8380. An absent mode
  // is unequal to Create and adds nothing.
  std::uint32_t cap = heap_mb + 700;
  if (loads_packs) cap += 5120;
  if (cds_mode == CdsMode::Create) cap += 512;
  return cap;
}

}  // namespace varu::dev
