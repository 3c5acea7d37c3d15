// Single instance: the application is unique on the session bus (its
// identifier is the bus name). A second start hands its command line to the
// running one and ends. When that command line is one argument after the
// program name and it is a link of a scheme the deep-link plugin handles,
// the link is delivered as a deep link first; then `on_second_instance`
// runs. Without a usable session bus every start runs as a first one.
#pragma once

#include <functional>

#include "desktop/plugin.h"

namespace varu::desktop {

class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
  explicit SingleInstancePlugin(Callback on_second_instance) : callback_(std::move(on_second_instance)) {}

  std::string_view name() const override { return "single-instance"; }
  void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd) override;

 private:
  Callback callback_;
};

}  // namespace varu::desktop
