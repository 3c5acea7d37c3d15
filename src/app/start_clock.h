// The process start instant, taken once as the first step of the desktop
// start, and the milliseconds since it (start-up log lines).
#pragma once

namespace varu::app {

// Takes the start instant; later calls keep the first one.
void mark_process_start();
// Milliseconds since the start instant, with their fraction; 0 before it was
// taken.
double ms_since_start();

}  // namespace varu::app
