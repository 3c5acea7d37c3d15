/*
 * Lists, finds and removes live shares under the registry's mutex and hands out shared handles, so
 * a caller can go on using an entry once the lock is released.
 */
#include "dev/share/share_registry.h"

namespace varu::dev {

void log_share(core::log::Level level, const std::string& message, const std::optional<std::string>& workspace) {
  constexpr std::string_view kTarget = "varu_dev::share";
  if (!core::log::enabled(level, kTarget)) return;
  core::log::Fields fields;
  if (workspace) fields.emplace_back("workspace", *workspace);
  core::log::write(level, kTarget, message, fields);
}

std::vector<ShareEntryHandle> Shares::entries() const {
  return registry.with([](const auto& map) {
    // Only handles are copied, so callers can read a status cell while walking the list without
    // holding two locks.
    std::vector<ShareEntryHandle> out;
    out.reserve(map.size());
    for (const auto& [id, entry] : map) out.push_back(entry);
    return out;
  });
}

ShareEntryHandle Shares::find(const std::string& workspace) const {
  return registry.with([&](const auto& map) -> ShareEntryHandle {
    const auto it = map.find(workspace);
    return it == map.end() ? nullptr : it->second;
  });
}

void remove_share_entry(Shares& shares, const ShareEntry& entry) {
  ShareEntryHandle removed;  // let go after the mutex
  shares.registry.with([&](auto& map) {
    const auto it = map.find(entry.workspace);
    if (it != map.end() && it->second.get() == &entry) {
      // If this was the last handle, `entry` dies as the function returns; a caller that needs it
      // later must hold its own.
      removed = std::move(it->second);
      map.erase(it);
    }
  });
}

}  // namespace varu::dev
