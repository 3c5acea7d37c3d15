#include "game/boost/agent_jar.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/hash.h"

extern const unsigned char varu_boost_agent_jar[];
extern const std::size_t varu_boost_agent_jar_size;

namespace varu::game::boost {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "varu-boost-";

// Writes of one process would share the temporary name: one at a time.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus) {
  if (!allow_plus && text.starts_with('+')) return std::nullopt;
  return core::parse_decimal<std::uint32_t>(text);
}

}  // namespace

std::span<const std::uint8_t> agent_jar_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(varu_boost_agent_jar), varu_boost_agent_jar_size};
}

std::string jar_name_for(std::span<const std::uint8_t> bytes) {
  const auto digest =
      core::sha256_of_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string hex;
  for (std::size_t i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}{}.jar", kPrefix, hex);
}

const std::string& boost_jar_name() {
  static const std::string name = jar_name_for(agent_jar_bytes());
  return name;
}

core::Result<fs::path> write_agent_jar(const fs::path& data, std::string_view name, std::span<const std::uint8_t> bytes) {
  const fs::path path = data / "boost" / name;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size == bytes.size()) return path;

  std::lock_guard lock(write_mutex());
  const fs::path dir = path.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::CoreError::io(dir, ec));
  const fs::path tmp = dir / fmt::format(".{}.{}", name, ::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) return core::fail(core::CoreError::io_errno(tmp, errno ? errno : EIO));
  }
  fs::rename(tmp, path, ec);
  if (ec) return core::fail(core::CoreError::io(path, ec));
  return path;
}

core::Result<fs::path> refresh_agent_jar(const fs::path& data, std::string_view name,
                                         std::span<const std::uint8_t> bytes) {
  auto path = write_agent_jar(data, name, bytes);
  if (!path) return path;
  for (const fs::path& old : core::folder_paths(path->parent_path())) {
    const std::string file = old.filename().string();
    if (file.size() > 10 && file.starts_with(kPrefix) && file != name) {
      std::error_code ignored;
      fs::remove(old, ignored);
    }
  }
  return path;
}

core::Result<fs::path> boost_agent_jar(const fs::path& data) {
  return write_agent_jar(data, boost_jar_name(), agent_jar_bytes());
}

core::Result<fs::path> boost_agent_refresh(const fs::path& data) {
  return refresh_agent_jar(data, boost_jar_name(), agent_jar_bytes());
}

void refresh_agent_jar_at_start(const fs::path& data) {
  if (auto jar = boost_agent_refresh(data); !jar) {
    core::log::warn("varu_game::game", "Varu Boost's jar not written: {}", jar.error().to_string());
  }
}

bool boost_supported_version(std::string_view version) {
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  const auto major = parse_u32(version.substr(0, dot), true);
  std::size_t end = dot + 1;
  while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
  const auto minor = parse_u32(version.substr(dot + 1, end - dot - 1), false);
  if (!major || !minor) return false;
  return *major >= 27 || (*major == 26 && *minor >= 1);
}

}  // namespace varu::game::boost
