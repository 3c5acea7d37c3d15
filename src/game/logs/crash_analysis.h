// Why a game crashed: fixed rules over the exit status, the last console
// lines, the game's crash report and the JVM's fatal-error log, tried in a
// fixed order; the first that matches gives the cause. Each cause has a
// code, a few fields, one English sentence, a kind of fix and, for a damaged
// mod file or a failed mod, a subject. Most rules read texts that Java, the
// graphics stack, the game and its mod loaders print, so they match those
// texts exactly. Pure functions: no state, no failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/mod_reference.h"

namespace varu::game::logs {

// A version range as a mod loader writes it: one version with a relation,
// or, when no relation reads, the loader's own words.
struct ModRange {
  enum class Op : std::uint8_t { AtLeast, Above, AtMost, Below, Exactly, Written };
  Op op = Op::Exactly;
  std::string version;           // all but Written
  std::vector<std::string> any;  // Written
  bool operator==(const ModRange&) const = default;
};

using ModRef = core::json::NameVersion;

// One problem line of the Fabric loader's resolution report.
struct ModNeeds {
  ModRef mod;
  std::string dependency;
  std::optional<ModRange> range;
  std::optional<std::string> found;
  bool operator==(const ModNeeds&) const = default;
};
struct ModBreaks {
  ModRef mod;
  ModRef other;
  bool operator==(const ModBreaks&) const = default;
};
using ModProblem = std::variant<ModNeeds, ModBreaks>;

// One suggestion line of the same report.
struct InstallMod {
  std::string mod;
  std::optional<ModRange> range;
  bool operator==(const InstallMod&) const = default;
};
struct ReplaceMod {
  ModRef mod;
  ModRange range;
  bool operator==(const ReplaceMod&) const = default;
};
struct RemoveMod {
  std::string mod;
  bool operator==(const RemoveMod&) const = default;
};
using ModSuggestion = std::variant<InstallMod, ReplaceMod, RemoveMod>;

namespace cause {
struct GpuDriverCrashed { bool operator==(const GpuDriverCrashed&) const = default; };
struct SystemOutOfMemory { bool operator==(const SystemOutOfMemory&) const = default; };
struct NativeCrash { std::string frame; bool operator==(const NativeCrash&) const = default; };
struct OutOfMemory { bool operator==(const OutOfMemory&) const = default; };
struct HeapMinAboveMax { bool operator==(const HeapMinAboveMax&) const = default; };
struct MemoryUnavailable { bool operator==(const MemoryUnavailable&) const = default; };
struct JavaTooOld { std::optional<std::uint32_t> needed; bool operator==(const JavaTooOld&) const = default; };
struct JavaOption { std::optional<std::string> option; bool operator==(const JavaOption&) const = default; };
struct DamagedModFile { std::string file; bool operator==(const DamagedModFile&) const = default; };
struct ModProblems {
  ModProblem first;
  std::uint64_t more = 0;
  std::optional<ModSuggestion> suggestion;
  bool operator==(const ModProblems&) const = default;
};
struct MissingDependency { std::string line; bool operator==(const MissingDependency&) const = default; };
struct IncompatibleMods { std::string line; bool operator==(const IncompatibleMods&) const = default; };
struct WrongDependency { std::string line; bool operator==(const WrongDependency&) const = default; };
struct ModResolution { bool operator==(const ModResolution&) const = default; };
struct ModFailed { std::optional<std::string> mod; bool operator==(const ModFailed&) const = default; };
struct GpuUnsupported { bool operator==(const GpuUnsupported&) const = default; };
struct FilesMissing { bool operator==(const FilesMissing&) const = default; };
struct GameCrashed { std::string description; bool operator==(const GameCrashed&) const = default; };
struct Killed { bool operator==(const Killed&) const = default; };
}  // namespace cause

// In the order of the causes' codes (see `crash_cause_code`).
using CrashCause =
    std::variant<cause::GpuDriverCrashed, cause::SystemOutOfMemory, cause::NativeCrash, cause::OutOfMemory,
                 cause::HeapMinAboveMax, cause::MemoryUnavailable, cause::JavaTooOld, cause::JavaOption,
                 cause::DamagedModFile, cause::ModProblems, cause::MissingDependency, cause::IncompatibleMods,
                 cause::WrongDependency, cause::ModResolution, cause::ModFailed, cause::GpuUnsupported,
                 cause::FilesMissing, cause::GameCrashed, cause::Killed>;

// What the user can do about it; None offers nothing.
enum class CrashFix : std::uint8_t { Mods, Content, Memory, Java, Repair, None };

struct CrashAnalysis {
  std::optional<CrashCause> cause;  // absent when no rule matched
  std::optional<std::string> subject;
  CrashFix fix = CrashFix::None;
  bool operator==(const CrashAnalysis&) const = default;
};

struct CrashInputs {
  std::optional<std::int32_t> exit_code;  // absent after a signal
  std::optional<std::int32_t> signal;
  const std::vector<std::string>& tail;  // the last console lines, oldest first
  const std::optional<std::string>& crash_report;
  const std::optional<std::string>& fatal_log;  // "hs_err_pid<pid>.log"
};

CrashAnalysis analyze_crash(const CrashInputs& in);

// "gpuDriverCrashed", "systemOutOfMemory", …
std::string_view crash_cause_code(const CrashCause& cause);
// "mods", "content", "memory", "java", "repair"; nothing for None.
std::optional<std::string_view> crash_fix_name(CrashFix fix);
// The English sentence for the cause.
std::string crash_cause_message(const CrashCause& cause);

std::optional<ModProblem> parse_problem_line(std::string_view line);
std::optional<ModSuggestion> parse_suggestion_line(std::string_view line);
std::optional<ModRange> parse_mod_range(std::string_view text);

// "2.0 or newer", "newer than 2.0", "2.0 or older", "older than 2.0", "2.0",
// or the loader's words joined by " or ".
std::string mod_range_text(const ModRange& range);

}  // namespace varu::game::logs
