// The refusal of an act in a server's folder whose way leads out of it
// through a link, naming the part that does.
#pragma once

#include <fmt/format.h>

#include <filesystem>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

inline core::CoreError leads_out_error(const core::FolderHandle& folder, const std::filesystem::path& relative) {
  const std::filesystem::path way = folder.way_out(relative).value_or(relative.parent_path().generic_string());
  const std::filesystem::path link = folder.path() / way;
  return core::CoreError::invalid_input(
      fmt::format("{} is a link leading out of the server's folder, so the launcher left it and what it leads to as "
                  "they are: give the server a {} folder of its own.",
                  link.string(), link.filename().string()));
}

}  // namespace varu::dev
