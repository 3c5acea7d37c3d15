/*
 * Runs curl as a child process that leaves the body, headers and status code in three scratch
 * files, then reads them into the answer and deletes them.
 */
#include "tests/support/curl_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "tests/support/temp_dir.h"

namespace varu::testing {

CurlAnswer curl(const std::filesystem::path& scratch, const std::vector<std::string>& args, const std::string& url,
                int max_time) {
  // Files of this request alone: requests running at once (a stream beside
  // calls) never share them.
  static std::atomic<unsigned> counter{0};
  // The count starts at 0 in each process, so test processes running at once need separate scratch
  // folders.
  const std::string n = std::to_string(counter.fetch_add(1));
  const auto head = scratch / ("curl-head-" + n), body = scratch / ("curl-body-" + n), code = scratch / ("curl-code-" + n);
  core::SpawnSpec spec{.argv = {"curl", "-sS", "--max-time", std::to_string(max_time), "-o", body.string(), "-D",
                                head.string(), "-w", "%{http_code}"},
                       .search_path = true,
                       .env = core::environment_without({})};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.argv.push_back(url);
  // A file left by an earlier process under the same number would otherwise pass for this answer
  // if curl fails before writing; the code file is truncated on opening instead.
  std::filesystem::remove(head);
  std::filesystem::remove(body);
  const base::UniqueFd status_out(::open(code.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!status_out) return {};
  spec.stdout_fd = status_out.get();
  spec.stderr_fd = STDERR_FILENO;  // curl's complaints show in the test's output
  auto child = core::ChildProcess::start(spec);
  if (!child) return {};
  core::ignore(child->wait(), "curl's --max-time bounds the wait; its answer is in the files");
  CurlAnswer a;
  const std::string status = TempDir::read(code);
  // Without a response curl writes 000, which atoi turns into 0, the same status an empty file
  // leaves.
  if (!status.empty()) a.status = std::atoi(status.c_str());
  a.head = TempDir::read(head);
  a.body = TempDir::read(body);
  for (const auto& f : {head, body, code}) std::filesystem::remove(f);
  return a;
}

}  // namespace varu::testing
