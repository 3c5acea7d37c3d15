#include "tests/support/curl_peer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace varu::testing {

CurlAnswer curl(const std::filesystem::path& scratch, const std::vector<std::string>& args, const std::string& url,
                int max_time) {
  const auto head = scratch / "curl-head", body = scratch / "curl-body", code = scratch / "curl-code";
  std::vector<std::string> argv{"curl", "-sS", "--max-time", std::to_string(max_time), "-o", body.string(), "-D",
                                head.string(), "-w", "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::filesystem::remove(head);
  std::filesystem::remove(body);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, code.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, "curl", &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return {};
  ::waitpid(pid, nullptr, 0);
  CurlAnswer a;
  const std::string status = TempDir::read(code);
  if (!status.empty()) a.status = std::atoi(status.c_str());
  a.head = TempDir::read(head);
  a.body = TempDir::read(body);
  return a;
}

}  // namespace varu::testing
