/*
 * Builds one ordered object from the two records' own writers, with `instance` ahead of `task`.
 */
#include "game/instance/instance_and_task.h"

#include <nlohmann/json.hpp>

namespace varu::game {

nlohmann::ordered_json instance_and_task_json(const InstanceSummary& summary, const core::TaskRecord& task) {
  return nlohmann::ordered_json{{"instance", summary_json(summary)}, {"task", core::write_task_record_json(task)}};
}

}  // namespace varu::game
