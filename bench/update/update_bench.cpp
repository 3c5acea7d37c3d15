// One check-and-download run of the self-update, as the launcher makes it:
// the release document read from {base}/launcher/stable/latest.json, the
// package for the target downloaded (with the 250 ms progress reports'
// arithmetic) and its minisign signature checked, then staged by an atomic
// write flushed to disk before its rename.
//
//   varu_update_bench --base URL --key BASE64_KEY_FILE --target T --dir DIR
//
// Prints the staged file and its size.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/updates/updater.h"
#include "core/async/clock.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "core/util/fs.h"
#include "core/util/url_join.h"

int main(int argc, char** argv) {
  using namespace varu;
  std::string base, key, target = "linux-x86_64-deb", dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--base") base = argv[i + 1];
    if (flag == "--key") key = argv[i + 1];
    if (flag == "--target") target = argv[i + 1];
    if (flag == "--dir") dir = argv[i + 1];
  }
  core::install_tls_provider();
  auto http = core::http_client_or_error();
  if (!http) return std::fprintf(stderr, "no HTTP client\n"), 1;
  auto updater = app::Updater::build({.public_key = key,
                                      .endpoints = {core::url_join(base, "launcher/stable/latest.json")},
                                      .target = target,
                                      .allow_loopback_http = true,
                                      .current_version = "0.3.0",
                                      .http = *http,
                                      .bundle = desktop::BundleType::Deb});
  if (!updater) return std::fprintf(stderr, "%s\n", updater.error().text.c_str()), 1;
  auto found = updater->check();
  if (!found || !*found) return std::fprintf(stderr, "no release: %s\n", found ? "none newer" : found.error().text.c_str()), 1;
  app::AvailableUpdate update = **found;
  update.timeout = std::chrono::seconds(1800);

  std::uint64_t count = 0, reports = 0;
  auto last = core::async::Clock::now();
  auto bytes = updater->download(
      update,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        count += n;
        const auto now = core::async::Clock::now();
        if (now - last < std::chrono::milliseconds(250)) return;
        last = now;
        if (total && *total > 0) ++reports;
      },
      {});
  if (!bytes) return std::fprintf(stderr, "download: %s\n", bytes.error().text.c_str()), 1;
  const std::string path = dir + "/varu-launcher-" + update.version + "-" + target + ".update";
  if (auto written = core::write_atomic(path, *bytes); !written)
    return std::fprintf(stderr, "%s\n", written.error().to_string().c_str()), 1;
  std::printf("staged %s (%zu bytes, %llu progress reports)\n", path.c_str(), bytes->size(),
              static_cast<unsigned long long>(reports));
  return 0;
}
