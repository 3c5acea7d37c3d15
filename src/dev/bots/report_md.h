// `report.md`: a finished bot test's report for people. The title with the
// verdict, the summary and the run line, the error, a table of the bots,
// the server's figures, the checks and the expectations, the output of the
// first failed behaviors, the notes and the folder. The same report always
// gives the same text.
#pragma once

#include <string>

#include "dev/bots/report.h"

namespace varu::dev {

std::string render_report_md(const Report& report);

}  // namespace varu::dev
