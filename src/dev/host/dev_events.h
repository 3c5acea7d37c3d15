// The dev host's events: each `DevEvent` is rendered once, when raised, into
// a `HostEvent` (name, compact JSON payload, the server id for the five
// server-scoped kinds), which the host's broadcast channel shares with every
// event stream. Payload keys stand in the records' order, absent values are
// left out and flags typed as true are written only when set.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/task.h"
#include "dev/host/host_event.h"
#include "dev/manager/dev_event.h"

namespace varu::dev {

// The event's name ("dev_server_state", "dev_log", ...).
std::string_view dev_event_kind_name(const DevEvent& event);

// Renders an event: its kind's name, its payload (empty text when it
// couldn't be written) and, for the server-scoped kinds, the server id.
HostEvent dev_event_name(DevEvent event);

// Appends the event's payload to `out` as compact JSON.
core::Status write_dev_event(const DevEvent& event, std::string& out);

// How much of actions' output the streams may have yet to write: while
// more than `bytes` of output payloads sent are held by the channel or a
// stream, the sink waits, at most `wait` each time, before it sends the
// next; a program printing faster than the streams write is held back
// rather than held in memory. A wait that runs out marks the readers as
// stalled, and no sink waits again until they are below `bytes`, so a
// stream that stopped reading costs memory, never the runs.
struct OutputHold {
  std::size_t bytes = 2 << 20;
  std::chrono::milliseconds wait{1000};
};

// A sink for the dev manager that renders every event once and sends it on
// `events`; events raised while nobody listens are rendered and dropped.
// `notices`, when given, gets each event's name and key without its
// payload: the feed of a watcher that only looks at names and reads seldom,
// which would otherwise hold every payload sent meanwhile (a second of an
// action's output, say) until it reads.
DevEventSink dev_event_sink(HostEventSender events, std::optional<HostEventSender> notices = std::nullopt,
                            OutputHold hold = {});

// A task record as the host's channel carries it: "task", the record as the
// task list writes it, no key.
HostEvent task_host_event(const core::TaskRecord& record);
// The host's task list sink: every record goes on `events`.
core::TaskSink task_event_sink(HostEventSender events);

}  // namespace varu::dev
