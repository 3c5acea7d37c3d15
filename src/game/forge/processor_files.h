// File checks of the processors run: the main class of a processor jar and
// the last lines of the installer log. The outputs checks are the shared
// ones of game/install_checks.h (`outputs_match`, `check_processor_outputs`).
// Blocking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "game/install_checks.h"

namespace varu::game::forge {

// A resolved processor output: its path and expected SHA-1 (lowercase hex).
using ProcessorOutput = ExpectedOutput;

// The "Main-Class" of the jar's manifest (continuation lines joined).
// InvalidData {jar, reason} when the jar isn't a zip, has no manifest, or
// names no main class ("no Main-Class in its manifest"); `Io` when the file
// or the manifest can't be read.
core::Result<std::string> jar_main_class(const std::filesystem::path& jar);

// The last `n` lines of the file, read from at most its last 16384 bytes,
// joined with "\n"; empty when the file can't be opened.
std::string log_tail_lines(const std::filesystem::path& file, std::size_t n);

}  // namespace varu::game::forge
