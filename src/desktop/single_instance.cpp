/*
 * Tries a second start's lone argument as a deep link, then calls the callback, if one is set,
 * whether or not a link was delivered.
 */
#include "desktop/single_instance.h"

#include "desktop/app.h"
#include "desktop/deep_link.h"

namespace varu::desktop {

void SingleInstancePlugin::on_second_instance(App& app, const std::vector<std::string>& args,
                                              const std::string& cwd) {
  if (args.size() == 2)
    if (auto* links = app.plugin<DeepLinkPlugin>(); links && links->handles(args[1])) links->deliver({args[1]});
  if (callback_) callback_(app, args, cwd);
}

}  // namespace varu::desktop
