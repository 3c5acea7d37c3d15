/*
 * Walks the processors in order and hands those whose outputs don't match yet to run_one, which
 * builds the class path, starts Java and checks the outputs once more. The steps share one task,
 * one work folder and one log opened for appending. The first error ends the walk and leaves the
 * remaining processors unstarted. The error helpers give a failed step its number, count and
 * display name, the same ones the progress text shows.
 */
#include "game/forge/processors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"
#include "game/forge/processor_process.h"
#include "game/java/java_properties.h"
#include "game/meta/maven.h"

namespace varu::game::forge {

namespace {

core::Result<std::vector<std::string>> resolve_processor_args(const Processor& processor, const DataMap& data,
                                                              const std::filesystem::path& libraries_dir);

core::Result<std::vector<ProcessorOutput>> resolve_processor_outputs(const Processor& processor, const DataMap& data,
                                                                     const std::filesystem::path& libraries_dir);

constexpr std::string_view kTarget = "varu_game::forge::install";
constexpr std::size_t kTailLines = 25;

// Loops because write may take only part of the text: if 40 of 100 bytes go out, the next round
// offers the other 60. EINTR is retried. Other errors, and a return of 0, end the loop without a
// report, so a failed write here doesn't fail the step, while a log that can't be opened does.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One processor, after the skip check; the outcome of the run's step.
core::Status run_one(const ProcessorRun& run, const Processor& processor, const ProcessorStep& step) {
  const std::filesystem::path jar = VARU_TRY(processor_library_path(run.libraries_dir, processor.jar));
  std::vector<std::filesystem::path> classpath{jar};
  for (const std::string& entry : processor.classpath) {
    std::filesystem::path p = VARU_TRY(processor_library_path(run.libraries_dir, entry));
    // The processor's own jar stays first and each path is kept once, in profile order: jar A with
    // entries B, A, B gives A, B.
    if (std::find(classpath.begin(), classpath.end(), p) == classpath.end()) classpath.push_back(std::move(p));
  }
  for (const auto& p : classpath) {
    std::error_code ec;
    // A lookup that fails counts as missing too. The jar itself is in this list, so its absence is
    // reported here and not as an unreadable jar below.
    if (!std::filesystem::exists(p, ec) || ec)
      return core::fail(loader_install_failed(step, "a library it needs is missing", core::path_display(p)));
  }
  auto main_class = jar_main_class(jar);
  if (!main_class) return core::fail(loader_install_failed(step, "its jar can't be read", core::error_detail(main_class.error())));
  const std::vector<std::string> args = VARU_TRY(resolve_processor_args(processor, run.data, run.libraries_dir));
  std::vector<std::string> cp_texts;
  for (const auto& p : classpath) cp_texts.push_back(p.string());
  const std::string cp = fmt::format("{}", fmt::join(cp_texts, ":"));

  // O_APPEND puts each section after the earlier ones, and O_CLOEXEC closes this descriptor on
  // exec, so the child gets the log only through spec.output_fd. The descriptor stays open until
  // run_one returns, which is after the process has ended.
  const base::UniqueFd log(::open(run.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (log.get() < 0) return core::fail(core::CoreError::io_errno(run.log_path, errno));
  write_all(log.get(), fmt::format("\n== {}/{} {}: {} {}\n", step.step, step.count, step.name, *main_class, fmt::join(args, " ")));

  ProcessSpec spec;
  spec.program = java::console_java_path(run.java);
  // Java reads options only up to the main class; what follows goes to the program, so the
  // processor's arguments must be appended last.
  spec.args = {"-cp", cp, *main_class};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.work_dir = run.work_dir;
  // Java picks up options from these variables by itself, so a user's settings could otherwise
  // change how the processor runs.
  spec.env_remove = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};
  spec.output_fd = log.get();
  auto end = run_process(spec, run.task.cancellation());
  if (!end) {
    // Once the process has started, a failure is reported as an I/O error on the log path. Before
    // that it belongs to the step and names the Java path.
    if (end.error().started) return core::fail(core::CoreError::io(run.log_path, end.error().code));
    return core::fail(loader_install_failed(step, "its Java didn't start",
                                            fmt::format("{}: {}", core::path_display(run.java), end.error().code.message())));
  }
  // Tested before the exit status, so that a run stopped by the user comes back as a cancellation
  // and not as a failed step.
  if (end->cancelled) return core::fail(core::CoreError::cancelled());
  if (!end->success())
    return core::fail(loader_install_failed(step,
                                            fmt::format("it exited with {}", core::exit_status_text(end->wait_status)),
                                            log_tail_lines(run.log_path, kTailLines)));

  // Exit code 0 isn't enough: the declared outputs must also match now, or the step fails with the
  // mismatch as its detail.
  const auto outputs = VARU_TRY(resolve_processor_outputs(processor, run.data, run.libraries_dir));
  const auto mismatch = check_processor_outputs(outputs, run.log_path);
  if (mismatch)
    return core::fail(loader_install_failed(step, "what it made doesn't match the installer's checksums", *mismatch));
  return {};
}

}  // namespace

// Replaces the value of an existing param of that name, else appends one, so setting "step" twice
// leaves a single entry.
core::CoreError error_with_number_param(core::CoreError error, std::string_view name, std::uint64_t value) {
  auto* area = error.get<core::AreaError>();
  if (!area) return error;
  // The cap is taken while the value is still unsigned; casting first would turn
  // 18446744073709551615 into -1, where this gives 9223372036854775807.
  const auto capped = static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  for (auto& p : area->said.params)
    if (p.name == name) {
      p.value = capped;
      return error;
    }
  area->said.params.push_back({std::string(name), capped});
  return error;
}

core::CoreError loader_install_failed(const ProcessorStep& step, std::string_view reason,
                                      std::optional<std::string> detail) {
  core::CoreError e = core::CoreError::area(
      "loader_install_failed",
      fmt::format("Setting up {} failed at step {} of {} ({}): {}.", step.loader, step.step, step.count, step.name, reason),
      {{"loader", step.loader}}, std::move(detail));
  // The two numbers go through error_with_number_param because step and count are unsigned 64-bit
  // while the param holds a signed value.
  e = error_with_number_param(std::move(e), "step", step.step);
  return error_with_number_param(std::move(e), "count", step.count);
}

// Only the first "--task" counts: {"--task", "MERGE_MAPPING"} gives "merge mapping".
std::string processor_display_name(const Processor& processor) {
  for (std::size_t i = 0; i < processor.args.size(); ++i) {
    if (processor.args[i] != "--task") continue;
    // A "--task" at the very end has no value to read, so the name falls back to the jar.
    if (i + 1 >= processor.args.size()) break;
    std::string name = processor.args[i + 1];
    for (char& c : name) {
      c = base::to_ascii_lower(c);
      if (c == '_') c = ' ';
    }
    return name;
  }
  if (const auto coord = parse_maven_coord(processor.jar)) return coord->artifact;
  return processor.jar;
}

core::Result<std::filesystem::path> processor_library_path(const std::filesystem::path& libraries_dir,
                                                          std::string_view coordinate) {
  // A coordinate that doesn't parse is reported as invalid data in the install profile, with the
  // coordinate quoted. It is not tied to a step, since the step isn't known here.
  const auto coord = parse_maven_coord(coordinate);
  if (!coord)
    return core::fail(
        core::CoreError::invalid_data("install_profile.json", fmt::format("bad coordinate \"{}\"", coordinate)));
  return core::checked_relative_path(libraries_dir, maven_artifact_path(*coord));
}

namespace {

core::Result<std::vector<ProcessorOutput>> resolve_processor_outputs(const Processor& processor, const DataMap& data,
                                                                     const std::filesystem::path& libraries_dir) {
  std::vector<ProcessorOutput> out;
  for (const auto& [path_templ, sha1_templ] : processor.outputs) {
    std::string path = VARU_TRY(resolve_processor_arg(path_templ, data, libraries_dir));
    // The checksum only has its placeholders expanded and isn't resolved against the libraries
    // folder as the path is. It is lowercased, so "AB12" is kept as "ab12".
    const std::string sha1 = VARU_TRY(expand_template(sha1_templ, data));
    out.push_back({std::filesystem::path(std::move(path)), base::lower_ascii(sha1)});
  }
  return out;
}

core::Result<std::vector<std::string>> resolve_processor_args(const Processor& processor, const DataMap& data,
                                                              const std::filesystem::path& libraries_dir) {
  std::vector<std::string> out;
  out.reserve(processor.args.size());
  for (const std::string& a : processor.args) out.push_back(VARU_TRY(resolve_processor_arg(a, data, libraries_dir)));
  return out;
}

}  // namespace

core::Status run_forge_processors(const ProcessorRun& run) {
  // The count comes from the caller and not from the list's size, while the step number below is
  // the index plus one.
  const std::uint64_t count = run.total;
  core::TaskHandle task = run.task;  // copies share the task
  for (std::size_t i = 0; i < run.processors.size(); ++i) {
    // Catches a cancellation between processors, including while a row of them is being skipped;
    // run_one passes the same token on for the time a process runs.
    if (run.task.is_cancelled()) return core::fail(core::CoreError::cancelled());
    const Processor& processor = run.processors[i];
    const ProcessorStep step{processor_display_name(processor), run.loader, i + 1, count};
    task.set_stage(core::Phrase{"settingUpLoader",
                                    {{"loader", run.loader},
                                     {"step", static_cast<std::int64_t>(step.step)},
                                     {"count", static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   count, std::numeric_limits<std::int64_t>::max()))}},
                                    fmt::format("Setting up {} ({}/{})", run.loader, step.step, count)});
    task.set_detail(step.name);

    // Resolved before anything starts, so a bad template in the outputs ends the run without
    // launching this processor.
    const auto outputs = VARU_TRY(resolve_processor_outputs(processor, run.data, run.libraries_dir));
    const bool done = outputs_match(outputs);
    if (done) {
      core::log::debug(kTarget, "{}: outputs already match, skipped", step.name);
    } else {
      VARU_TRY_VOID(run_one(run, processor, step));
    }
    // Skipped and finished processors both count as one; a failed one returns earlier and isn't
    // counted.
    task.advance(1);
  }
  return {};
}

}  // namespace varu::game::forge
