/*
 * Writes a record of panics, uncaught exceptions and fatal signals to a log file that already
 * exists. Panics and std::terminate go through handle_panic, which adds a backtrace, then calls
 * the earlier panic hook and, during setup on the main thread, the dialog. Fatal signals take a
 * separate path that formats a short line on the stack. Neither path writes to the file until
 * set_crash_log_path has stored its name.
 */
#include "app/startup/crash_record.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/unique_fd.h"
#include "core/async/panic.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::app {

namespace {

// Written once before any reader needs it; read without locks (also from a
// signal handler).
char g_log_path[4096];
// Set only after the path's bytes are in place, so a reader that sees true finds a complete path.
std::atomic<bool> g_log_path_set{false};
std::atomic<bool> g_setup_finished{false};

constexpr std::string_view kLogTarget = "varu_launcher_lib::crash";

core::async::PanicHook g_previous_hook;
std::function<void(const std::string&)> g_dialog;
std::terminate_handler g_previous_terminate = nullptr;

std::string backtrace_text() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  if (char** names = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) {
      out += "  ";
      out += names[i];
      out += '\n';
    }
    // backtrace_symbols returns the array and its strings as one allocation, so the names are not
    // freed singly.
    std::free(names);
  }
  // crash_entry ends the backtrace with its own newline.
  if (!out.empty()) out.pop_back();
  return out;
}

// ---- async-signal-safe pieces ----

std::size_t put(char* buf, std::size_t at, std::size_t cap, const char* text) {
  while (*text && at + 1 < cap) buf[at++] = *text++;
  return at;
}

// Digits are produced lowest first, padded with zeros up to `width`, then copied in reverse: 7
// with width 2 becomes "07". Negative values count as 0, and text that doesn't fit is cut off.
std::size_t put_number(char* buf, std::size_t at, std::size_t cap, long long v, int width) {
  char digits[24];
  int n = 0;
  if (v < 0) v = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < 23);
  while (n < width && n < 23) digits[n++] = '0';
  while (n > 0 && at + 1 < cap) buf[at++] = digits[--n];
  return at;
}

// UTC civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01, so that a leap day ends its year. Day 0 gives 719468: era 4, day
  // 135080 of the era, year 369 of the era and day 306 of that year, which is January 1 of 1970
  // once the year is raised below.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Years run from March here, so January and February belong to the next calendar year.
  if (m <= 2) ++y;
}

// Uses neither heap nor locks, since the fault may have interrupted code that was changing or
// holding them. Afterwards the default action is restored and the signal raised again, so the
// process still ends by that signal. Marked maybe_unused because an address sanitizer build
// doesn't install it.
[[maybe_unused]] void on_fatal_signal(int sig) {
  if (g_log_path_set.load()) {
    char buf[256];
    std::size_t at = 0;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long secs = ts.tv_sec;
    long long y;
    unsigned mo, d;
    civil_from_days(secs / 86400, y, mo, d);
    // Second 3661 of the day is written as 01:01:01.
    const long long sod = secs % 86400;
    at = put_number(buf, at, sizeof buf, y, 4);
    at = put(buf, at, sizeof buf, "-");
    at = put_number(buf, at, sizeof buf, mo, 2);
    at = put(buf, at, sizeof buf, "-");
    at = put_number(buf, at, sizeof buf, d, 2);
    at = put(buf, at, sizeof buf, "T");
    at = put_number(buf, at, sizeof buf, sod / 3600, 2);
    at = put(buf, at, sizeof buf, ":");
    at = put_number(buf, at, sizeof buf, sod / 60 % 60, 2);
    at = put(buf, at, sizeof buf, ":");
    at = put_number(buf, at, sizeof buf, sod % 60, 2);
    at = put(buf, at, sizeof buf, "Z PANIC in thread ");
    // On Linux the main thread's id equals the process id.
    at = put(buf, at, sizeof buf, ::syscall(SYS_gettid) == ::getpid() ? "main" : "unnamed");
    at = put(buf, at, sizeof buf, ": fatal signal ");
    at = put_number(buf, at, sizeof buf, sig, 1);
    at = put(buf, at, sizeof buf, "\n\n");
    // The owner only calls close: safe in a signal handler.
    const base::UniqueFd fd(::open(g_log_path, O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd) core::ignore(::write(fd.get(), buf, at), "nothing more can be done in a dying process");
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  std::string text = "terminate called";
  // Null when terminate was called without an active exception; the plain text then stays.
  // Rethrowing is how the exception's type and message are reached.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = std::string("terminate called after an exception: ") + ex.what();
    } catch (...) {
      text = "terminate called after an unknown exception";
    }
  }
  handle_panic(text);
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there is no earlier handler or it returns, as a terminate handler must not
  // return.
  std::abort();
}

}  // namespace

void set_crash_log_path(const std::filesystem::path& path) {
  if (g_log_path_set.load()) {
    core::log::warn(kLogTarget, "crash records already go to {}: {} is not taken", g_log_path, path.string());
    return;
  }
  const std::string s = path.string();
  // The ending zero needs a byte too, so 4095 characters is the longest path taken; with a longer
  // one no path is set.
  if (s.size() >= sizeof g_log_path) return;
  std::memcpy(g_log_path, s.c_str(), s.size() + 1);
  g_log_path_set.store(true);
}

void mark_setup_finished() { g_setup_finished.store(true); }

std::string current_thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
  // A thread that was never named carries the process's own name.
  char process[32] = {};
  if (const base::UniqueFd fd(::open("/proc/self/comm", O_RDONLY | O_CLOEXEC)); fd) {
    // One byte is left unread so that the name stays zero-terminated; the newline is cut because
    // the thread's name has none.
    const ssize_t n = ::read(fd.get(), process, sizeof process - 1);
    if (n > 0 && process[n - 1] == '\n') process[n - 1] = '\0';
  }
  if (std::strcmp(name, process) == 0) return "unnamed";
  return name;
}

std::string crash_entry(std::string_view time, std::string_view thread, std::string_view report,
                        std::string_view backtrace) {
  std::string out;
  out.append(time).append(" PANIC in thread ").append(thread).append(": ").append(report);
  out.append("\n").append(backtrace).append("\n");
  return out;
}

bool append_existing(const std::filesystem::path& path, std::string_view text) {
  // Without O_CREAT a missing log is not created, and the call returns false.
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n <= 0) return false;
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void handle_panic(std::string_view report) {
  const std::string trace = backtrace_text();
  const std::string thread = current_thread_name();
  // Written to the file before the hook and the dialog run, so the record exists even if one of
  // them doesn't return.
  if (g_log_path_set.load()) append_existing(g_log_path, crash_entry(core::now_rfc3339(), thread, report, trace));
  if (g_previous_hook) g_previous_hook(core::async::PanicReport{thread, std::string(report)});
  if (!g_setup_finished.load() && thread == "main" && g_dialog) g_dialog(std::string(report));
}

void install_crash_handlers(std::function<void(const std::string&)> dialog) {
  static std::once_flag once;
  // A second installation would get on_terminate back as its own predecessor, and it would then
  // call itself without end. Later calls have no effect, and their dialog is not used.
  std::call_once(once, [&] {
    g_dialog = std::move(dialog);
    g_previous_hook = core::async::set_panic_hook(
        [](const core::async::PanicReport& r) { handle_panic("panicked:\n" + r.message); });
    g_previous_terminate = std::set_terminate(on_terminate);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers report these signals themselves.
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
    // the handler ends the process. SA_NODEFER leaves the signal unblocked, so the handler's own
    // raise acts at once.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &sa, nullptr);
#endif
  });
}

}  // namespace varu::app
