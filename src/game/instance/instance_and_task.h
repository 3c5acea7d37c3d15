// The answer of the commands that create an instance and start its task,
// {"instance": the summary (`summary_json`), "task": the task's record}: one
// writer for the commands of every command folder.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/task.h"
#include "game/instance/instance_summary.h"

namespace varu::game {

nlohmann::ordered_json instance_and_task_json(const InstanceSummary& summary, const core::TaskRecord& task);

}  // namespace varu::game
