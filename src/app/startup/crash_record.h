// The crash record: whatever ends a thread abnormally leaves an entry in
// `launcher.log`, even when nobody watches standard error.
//
// - An exception escaping a runtime task reaches the panic hook through the
//   runtime (core/async/panic.h); `std::terminate` reaches it through the
//   terminate handler. Each appends
//     "<RFC 3339 UTC time> PANIC in thread <name>: <report>\n<backtrace>\n"
//   to the log file (never creating it when it was deleted), calls the hook
//   installed before, and, on the main thread before the set-up step has
//   succeeded, shows the start-up failure dialog.
// - A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) gets only an
//   async-signal-safe append, then the default action.
//
// The log path and the set-up flag are set once and read without a lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace varu::app {

// The path the records go to; set once when the log file opened.
void set_crash_log_path(const std::filesystem::path& path);
// Set when the set-up step succeeded: from then on no dialog.
void mark_setup_finished();

// "main" for the process's main thread, the thread's own name when it was
// given one, else "unnamed".
std::string current_thread_name();

// The entry text for one record.
std::string crash_entry(std::string_view time, std::string_view thread, std::string_view report,
                        std::string_view backtrace);

// Appends `text` to `path` without creating it; false when it can't.
bool append_existing(const std::filesystem::path& path, std::string_view text);

// Handles one panic on the calling thread as described above, with the
// dialog given to `install_crash_handlers`.
void handle_panic(std::string_view report);

// Installs the runtime's panic hook, the terminate handler and the fatal
// signal handlers; `dialog` is called with the report text when a dialog is
// due. Once per process.
void install_crash_handlers(std::function<void(const std::string&)> dialog);

}  // namespace varu::app
