// What the bench needs to reach outside services: the HTTP context (the
// shared client with its cache folder), the download engine and the
// endpoints table with its overrides. The dev host makes it once and hands
// it to the `DevManager`; tests point it at loopback fakes.
#pragma once

#include <memory>

#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"

namespace varu::dev {

struct DevNet {
  core::Http http;
  std::shared_ptr<const core::Downloader> downloader;
  core::Endpoints endpoints;
};

}  // namespace varu::dev
