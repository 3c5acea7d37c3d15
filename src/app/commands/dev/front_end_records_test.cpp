// The dev bench's records the launcher itself sends the front end (the
// frames and end of a test client's live view), one sample of each written
// by the real writers, held to web/tests/records/app_dev.json: the web suite
// holds web/src/lib/types.ts to that file, so a key a writer adds, drops or
// renames shows up there.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/dev/dev_clients.h"
#include "dev/clients/live_view.h"
#include "tests/support/committed_file.h"

namespace varu::app {
namespace {

using nlohmann::ordered_json;

ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["ClientFrameEvent"] = ordered_json::array(
      {client_frame_event(7, std::string("\0\0\x01\x9b\x77\x0a\x40\x00picture", 15)),
       client_frame_end_event(7, dev::live_view_end("error", "The client's stream stopped.")),
       client_frame_end_event(8, dev::live_view_end("closed", std::nullopt))});
  return out;
}

TEST(FrontEndAppDevRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "app_dev.json", "varu_app_tests", "FrontEndAppDevRecords");
}

}  // namespace
}  // namespace varu::app
