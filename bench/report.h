// What every benchmark reports in one form: one JSON line per measurement
// ({"name", "ours", "peer", "ratio", "goal", "met", "load"}, and for a goal
// judged only on a quiet machine "spread", "rounds" and "judged") that
// scripts/bench gathers into its table, and a child's peak memory read from
// wait4's rusage. The benchmark's own lines for a reader stay as they are.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/timing.h"

namespace varu::bench {

// The one-minute load average, for beside a figure: a figure taken on a
// loaded machine reads differently from a quiet one.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return in ? load : -1;
}

// A JSON number, or null for one that isn't finite.
inline std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

inline std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + '"';
}

// How a figure is held against its goal.
enum class Bound { AtMost, LessThan };

inline bool within(double figure, double goal, Bound bound) {
  return std::isfinite(figure) && (bound == Bound::AtMost ? figure <= goal : figure < goal);
}

// The JSON line itself; a peer or ratio that isn't finite is written null.
inline void report_line(std::string_view name, double ours, double peer, double ratio, double goal, Bound bound,
                        bool met) {
  std::printf(
      "{\"name\":%s,\"ours\":%s,\"peer\":%s,\"ratio\":%s,\"goal\":%s,\"bound\":\"%s\",\"met\":%s,\"load\":%s}\n",
      json_text(name).c_str(), json_number(ours).c_str(), json_number(peer).c_str(), json_number(ratio).c_str(),
      json_number(goal).c_str(), bound == Bound::AtMost ? "<=" : "<", met ? "true" : "false",
      json_number(load_average()).c_str());
  std::fflush(stdout);
}

// One measurement against its peer with the ratio the bench computed itself
// (a median of pairs' ratios, say): the ratio must be at most (or below) `goal`.
inline double report_ratio(std::string_view name, double ours, double peer, double ratio, double goal,
                           Bound bound = Bound::AtMost) {
  report_line(name, ours, peer, ratio, goal, bound, within(ratio, goal, bound));
  return ratio;
}

// A goal that sits within the machine's own run-to-run noise (a ratio of a
// few percent, or one that swings with how idle the cores are): it is judged
// only as the median of at least kQuietRounds alternating rounds taken on a
// quiet machine (the median of the rounds' loads at most kQuietLoad). Its line
// carries the rounds' spread of ratios and "judged": false where either fails,
// which the table shows as not judged rather than missed.
inline constexpr int kQuietRounds = 5;
inline constexpr double kQuietLoad = 2.0;

// The rounds of such a figure: each round's own and peer's figures and the
// load as it was taken.
struct QuietRounds {
  std::vector<double> ours, peer, ratio, load;

  void add(double own, double peer_figure) {
    ours.push_back(own);
    peer.push_back(peer_figure);
    ratio.push_back(peer_figure > 0 ? own / peer_figure : NAN);
    load.push_back(load_average());
  }
};

// The line of a quiet goal: the medians of ours, the peer's and the rounds'
// ratios, the lowest and highest ratio, and whether it was judged at all.
inline double report_quiet(std::string_view name, const QuietRounds& rounds, double goal,
                           Bound bound = Bound::AtMost) {
  const double ratio = rounds.ratio.empty() ? NAN : median(rounds.ratio);
  const double load = median(rounds.load);
  double low = NAN, high = NAN;
  if (!rounds.ratio.empty()) {
    const auto [lo, hi] = std::minmax_element(rounds.ratio.begin(), rounds.ratio.end());
    low = *lo;
    high = *hi;
  }
  const bool judged = static_cast<int>(rounds.ratio.size()) >= kQuietRounds && load <= kQuietLoad;
  std::printf(
      "{\"name\":%s,\"ours\":%s,\"peer\":%s,\"ratio\":%s,\"goal\":%s,\"bound\":\"%s\",\"met\":%s,\"load\":%s,"
      "\"spread\":[%s,%s],\"rounds\":%zu,\"judged\":%s}\n",
      json_text(name).c_str(), json_number(median(rounds.ours)).c_str(), json_number(median(rounds.peer)).c_str(),
      json_number(ratio).c_str(), json_number(goal).c_str(), bound == Bound::AtMost ? "<=" : "<",
      within(ratio, goal, bound) ? "true" : "false", json_number(load).c_str(), json_number(low).c_str(),
      json_number(high).c_str(), rounds.ratio.size(), judged ? "true" : "false");
  std::fflush(stdout);
  return ratio;
}

// One measurement against its peer: the ratio ours / peer against `goal`.
inline double report(std::string_view name, double ours, double peer, double goal, Bound bound = Bound::AtMost) {
  return report_ratio(name, ours, peer, peer > 0 ? ours / peer : NAN, goal, bound);
}

// A measurement with no peer (a time, a size, a memory figure): `ours` itself
// is held against `goal`; the line's peer and ratio are null.
inline void report_value(std::string_view name, double ours, double goal, Bound bound = Bound::AtMost) {
  report_line(name, ours, NAN, NAN, goal, bound, within(ours, goal, bound));
}

// Peak memory that stays flat as the input grows: the figure over the whole
// input against the one over a quarter of it; met while the whole one is at
// most a quarter more, or at most 1 MiB more (small figures scatter by pages).
inline void report_flat_memory(std::string_view name, double quarter_mib, double whole_mib) {
  const double ratio = quarter_mib > 0 ? whole_mib / quarter_mib : NAN;
  report_line(name, whole_mib, quarter_mib, ratio, 1.25, Bound::AtMost,
              whole_mib - quarter_mib <= 1.0 || within(ratio, 1.25, Bound::AtMost));
}

// Waits for the child `pid` to end and gives its own peak resident memory in
// MiB (from wait4's rusage: this child only, not every child waited for so
// far), or -1 when it can't be waited for. `status` gets its wait status.
inline double wait_peak_mib(pid_t pid, int* status = nullptr) {
  int st = 0;
  rusage usage{};
  while (::wait4(pid, &st, 0, &usage) < 0)
    if (errno != EINTR) return -1;
  if (status) *status = st;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `work` in a forked child of this process and gives the child's peak
// memory in MiB; `exit_code` gets the child's exit code (what `work` returns
// when it returns an int, else 0; 128 + the signal when one ended it). A fork,
// not a spawn: the measured work is this program's own code. The child starts
// with this process's resident pages, so measure while this process is still
// small, or subtract an idle child's figure.
template <class F>
double forked_peak_mib(F&& work, int* exit_code = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = 0;
    if constexpr (std::is_same_v<decltype(work()), int>)
      code = work();
    else
      work();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  const double peak = wait_peak_mib(pid, &status);
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return peak;
}

// A bench's whole work run by forked_peak_mib: the child prints its figures
// on a line it leaves open, and this process ends that line with
// " peak_rss N MiB". Gives the child's exit code.
template <class F>
int run_printing_peak(F&& work) {
  int code = 1;
  const double peak = forked_peak_mib(std::forward<F>(work), &code);
  std::printf(" peak_rss %.1f MiB\n", peak);
  return code;
}

}  // namespace varu::bench
