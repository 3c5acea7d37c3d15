// Runs the client processors of a modern installer, one Java process after
// the other, each checked against the output checksums the installer
// declares. A processor whose outputs already match is skipped. Progress is
// the task's stage `settingUpLoader` and its counter; every started process
// writes a section of `installer.log`. Failures are Area
// "loader_install_failed" naming the loader, step and processor, apart from
// template errors, log I/O and cancellation, which come back as they are.
// Blocking; log target varu_game::forge::install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "game/forge/arg_templates.h"
#include "game/forge/install_profile.h"
#include "game/forge/processor_files.h"

namespace varu::game::forge {

struct ProcessorRun {
  std::vector<Processor> processors;  // the client ones, in profile order
  core::TaskHandle task;
  std::string loader;  // display name
  std::uint64_t total = 0;
  DataMap data;
  std::filesystem::path libraries_dir;
  std::filesystem::path java;
  std::filesystem::path work_dir;
  std::filesystem::path log_path;
};

struct ProcessorStep {
  std::string name;
  std::string loader;
  std::uint64_t step = 0;  // from 1
  std::uint64_t count = 0;
};

core::Status run_forge_processors(const ProcessorRun& run);

// The task after "--task" (lowercased, "_" as " "), else the jar's artifact
// id, else the jar text.
std::string processor_display_name(const Processor& processor);

// The library file of a coordinate under the libraries folder.
core::Result<std::filesystem::path> processor_library_path(const std::filesystem::path& libraries_dir,
                                                          std::string_view coordinate);

// Sets a Number param on an Area error (capped at the largest signed 64-bit
// value); other errors come back unchanged.
core::CoreError error_with_number_param(core::CoreError error, std::string_view name, std::uint64_t value);

// "Setting up {loader} failed at step {step} of {count} ({name}): {reason}."
core::CoreError loader_install_failed(const ProcessorStep& step, std::string_view reason,
                                      std::optional<std::string> detail);

}  // namespace varu::game::forge
