// The folder the test processes of one run share for what each would
// otherwise build again (the fake games' and servers' jars), so that a run
// leaves nothing of them behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varu::testing {

// The environment variable naming the run's folder: the test command makes
// one, hands it to every test process and removes it at its end.
inline constexpr const char* kRunScratchVariable = "VARU_TEST_RUN_DIR";

// The run's folder: the one VARU_TEST_RUN_DIR names when it is a folder,
// else a folder of this process in the temporary folder, removed when the
// process exits (a test program run by hand).
const std::filesystem::path& run_scratch_dir();

// The folder `name` in the run's folder, made once for the whole run: the
// first process to ask calls `make` on an empty folder of its own under a
// lock and moves it into place when `make` says it worked; the others wait
// for the lock and take what it made. Nothing when `make` failed (it is
// tried again on the next ask). Callers put a hash of what they build from
// in `name` (`text_hash`), so that different sources never share a folder.
std::optional<std::filesystem::path> built_once_per_run(std::string_view name,
                                                        const std::function<bool(const std::filesystem::path&)>& make);

// A short stable hash of `text` for such names: 16 hex digits (FNV-1a).
std::string text_hash(std::string_view text);

}  // namespace varu::testing
