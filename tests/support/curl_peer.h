// Requests made by curl, the independent HTTP client, for tests of the
// launcher's loopback servers: one process per request, bounded in time,
// its status, head and body collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varu::testing {

struct CurlAnswer {
  int status = 0;  // 0 when curl couldn't run or got no answer
  std::string head;
  std::string body;
};

// One request (`--max-time` seconds at most); `args` come before the URL.
// `scratch` is a folder for curl's output files.
CurlAnswer curl(const std::filesystem::path& scratch, const std::vector<std::string>& args, const std::string& url,
                int max_time = 10);

}  // namespace varu::testing
