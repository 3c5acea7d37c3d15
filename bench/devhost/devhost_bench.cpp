// Posts one call body many times in a row through a single libcurl easy
// handle, so every request reuses the first connection, against two
// servers: the dev host's /api/call and a reference server answering the
// same body to the same POST, in alternating rounds (which goes first
// alternates too). Prints the medians, each one's time a call, and the median
// of the rounds' ratios (dev host / reference) with their spread: a goal
// judged only on a quiet machine, where nginx's own time a call moves with
// the machine as much as ours does.
//
//   varu_devhost_bench HOST_URL TOKEN REFERENCE_URL [CALLS] [ROUNDS]
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Target {
  std::string url;
  std::string token;  // empty: no Authorization header
};

// Runs `calls` POSTs on one handle; the first answer's body, or empty after
// a failure (reported on standard error).
std::string run_calls(const Target& target, int calls, const std::string& body) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!target.token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + target.token).c_str());
  std::string answer, first;
  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  for (int i = 0; i < calls; ++i) {
    answer.clear();
    long status = 0;
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      std::fprintf(stderr, "%s: call %d failed (%s, HTTP %ld)\n", target.url.c_str(), i, curl_easy_strerror(rc), status);
      first.clear();
      break;
    }
    if (i == 0) first = answer;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HOST_URL TOKEN REFERENCE_URL [CALLS] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const Target host{std::string(argv[1]) + "/api/call", argv[2]};
  const Target reference{argv[3], ""};
  const int calls = argc > 4 ? std::atoi(argv[4]) : 10000;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : varu::bench::kQuietRounds;
  const std::string body = R"({"method":"dev_settings_get","params":{}})";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string host_answer, reference_answer;
  varu::bench::QuietRounds sides;
  for (int r = 0; r < rounds; ++r) {
    double h = 0, n = 0;
    varu::bench::in_turns(
        r, [&] { h = varu::bench::best_ms(1, [&] { host_answer = run_calls(host, calls, body); }); },
        [&] { n = varu::bench::best_ms(1, [&] { reference_answer = run_calls(reference, calls, body); }); });
    if (host_answer.empty() || reference_answer.empty()) return 1;
    sides.add(h, n);
  }
  const double host_ms = varu::bench::median(sides.ours), reference_ms = varu::bench::median(sides.peer);
  if (host_answer != reference_answer) {
    std::fprintf(stderr, "the answers differ:\n  dev host: %s\n  reference: %s\n", host_answer.c_str(),
                 reference_answer.c_str());
    return 1;
  }
  std::printf("%d sequential dev_settings_get calls on one connection, medians of %d alternating rounds\n", calls,
              rounds);
  std::printf("  dev host   %9.1f ms  (%.1f us a call)\n", host_ms, host_ms * 1000 / calls);
  std::printf("  nginx      %9.1f ms  (%.1f us a call)\n", reference_ms, reference_ms * 1000 / calls);
  const double ratio = varu::bench::report_quiet("devhost: dev host / nginx, sequential calls", sides, 1.5);
  std::printf("  ratio      %9.2f  (median of the rounds' ratios, %.2f to %.2f; goal <= 1.5)\n", ratio,
              *std::min_element(sides.ratio.begin(), sides.ratio.end()),
              *std::max_element(sides.ratio.begin(), sides.ratio.end()));
  curl_global_cleanup();
  return 0;
}
