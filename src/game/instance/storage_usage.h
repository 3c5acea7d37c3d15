// Where the data folder's space goes: one walk of the whole folder that
// sorts every byte into one of eight kinds and one figure per instance, and
// what the clean-up could free. Sizes are file lengths; a file with several
// hard links counts once per walk. Symbolic links are not followed, except
// that a link directly at the top of the data folder, or directly inside
// `instances` and counted as "other", is measured at its target. Nothing
// that can't be read fails the walk. Blocking.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/instance/server_packs.h"

namespace varu::game {

enum class StorageKind { Instances, ServerPacks, GameFiles, Java, Backups, Logs, Dev, Other };
inline constexpr std::size_t kStorageKinds = 8;

struct KindUsage {
  std::uint64_t bytes = 0;
  std::uint64_t cleanable = 0;
};

struct InstanceUsage {
  std::string id;
  std::uint64_t bytes = 0;
};

struct StorageUsage {
  std::uint64_t total = 0;
  std::optional<std::uint64_t> free;
  std::array<KindUsage, kStorageKinds> kinds{};
  std::vector<InstanceUsage> instances;  // largest first, then by id
  std::uint64_t ms = 0;
};

// Bytes available to unprivileged users on the file system of `path`.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// The walk; `running` tells whether an instance's game runs (its files are
// then not cleanable).
StorageUsage storage_usage(const std::filesystem::path& data_root,
                           const std::function<bool(std::string_view)>& running);

nlohmann::ordered_json storage_usage_json(const StorageUsage& usage);

}  // namespace varu::game
