// The panic record: what happens when an exception escapes a task.
//
// The runtime catches it at the task boundary, logs it at ERROR under the
// target "varu_core::panic" with the thread's name, and hands it to the
// process's panic hook (the application installs one that appends the record
// to its log file). The process goes on; the task ends as abandoned.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varu::core::async {

struct PanicReport {
  std::string thread;   // the name of the thread the task ran on
  std::string message;  // the exception's text
};

using PanicHook = std::function<void(const PanicReport&)>;

// Installs the process-wide hook and gives back the one it replaces (so a
// hook can chain to the earlier one). An empty hook removes it.
PanicHook set_panic_hook(PanicHook hook);

// Logs the panic record of the calling thread and calls the hook.
void report_panic(std::string_view message);

// The text of the exception being handled (call inside a catch block).
std::string current_exception_text();

}  // namespace varu::core::async
