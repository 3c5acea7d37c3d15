// The log-sharing command (the work lives in online/share_links/log_paste):
//   log_share {instanceId, file}  the link to the redacted tail of one of the
//                                 instance's logs (a name `instance_logs`
//                                 lists), uploaded to the log-paste service
#pragma once

namespace varu::app {

class CommandTable;

void register_share_commands(CommandTable& table);

}  // namespace varu::app
