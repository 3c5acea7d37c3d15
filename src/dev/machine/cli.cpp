#include "dev/machine/cli.h"

#include <system_error>

#include "core/util/paths.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The running executable's path, none when it can't be read.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

}  // namespace

std::optional<fs::path> cli_binary_path_for(const fs::path& self) {
  if (self.stem() == "varu") return self;
  fs::path beside = self.parent_path() / "varu";
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

std::optional<fs::path> cli_binary_path() {
  auto self = running_executable();
  if (!self) return std::nullopt;
  return cli_binary_path_for(*self);
}

std::optional<fs::path> cli_command_path_for(const std::optional<fs::path>& self, const std::optional<fs::path>& data_root) {
  if (self) {
    if (auto beside = cli_binary_path_for(*self)) return beside;
  }
  if (!data_root) return std::nullopt;
  fs::path installed = *data_root / "bin" / "varu";
  if (regular_file(installed)) return installed;
  return std::nullopt;
}

std::optional<fs::path> cli_command_path() {
  auto root = core::data_root();
  return cli_command_path_for(running_executable(), root ? std::optional<fs::path>(*root) : std::nullopt);
}

core::Result<std::string> check_cli_published(const core::HttpClient& client, std::string_view url) {
  auto response = core::send_checked(client, core::HttpRequest{.url = std::string(url)});
  if (!response) {
    const auto* net = response.error().get<core::NetworkError>();
    if (net && net->status == 404)
      return core::fail(core::CoreError::area("cli_not_published", "This version's varu command isn't published yet.", {},
                                              std::string(url)));
    return core::fail(std::move(response).error());
  }
  return std::move(response->body);
}

}  // namespace varu::dev
