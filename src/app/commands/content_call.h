// What the content commands share: the instance opened as a content target,
// before any content lock is taken, and the writer of a list of records.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "app/commands/command_call.h"
#include "content/content/target.h"

namespace varu::app {

// The content target of `instance_id`, through the game state and the
// process's Java probe cache; an unknown instance is the command's error.
std::expected<content::ContentTarget, CommandFailure> open_target(const CommandCall& call,
                                                                  std::string_view instance_id);

// The records written one by one by `write` into a JSON array.
template <class T, class W>
nlohmann::ordered_json json_array_of(const std::vector<T>& records, W&& write) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& r : records) out.push_back(write(r));
  return out;
}

}  // namespace varu::app
