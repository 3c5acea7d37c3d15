#include "game/java/run_check.h"

#include <fmt/format.h>

#include "core/util/path_name.h"
#include "core/util/utf8.h"
#include "game/java/child_process.h"
#include "game/java/java_properties.h"

namespace varu::game::java {

namespace {
constexpr const char* kDoesntStart = "The Java runtime doesn't start.";
constexpr const char* kDoesntAnswer = "The Java runtime doesn't answer.";
}  // namespace

core::Status check_java_runs(const std::filesystem::path& java) {
  ChildSpec spec;
  spec.program = console_java_path(java);
  spec.args = {"-version"};
  spec.capture_stdout = true;
  auto ran = run_child(spec);
  if (!ran) {
    return core::fail(core::CoreError::area("java_broken", kDoesntStart, {},
                                            fmt::format("{}: {}", core::path_display(java), ran.error().message())));
  }
  switch (ran->end) {
    case ChildOutcome::End::TimedOut:
    case ChildOutcome::End::Cancelled:
      return core::fail(core::CoreError::area("java_broken", kDoesntAnswer, {},
                                              fmt::format("{} -version timed out", core::path_display(java))));
    default:
      break;
  }
  if (ran->success()) return {};
  return core::fail(core::CoreError::area("java_broken", kDoesntStart, {}, core::utf8_lossy(ran->err)));
}

}  // namespace varu::game::java
