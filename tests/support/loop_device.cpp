/*
 * Asks the kernel for a free loop device number, opens that device and binds the image to it in
 * one LOOP_CONFIGURE call. A busy device leads to another number, up to sixteen times; any other
 * failure gives nullopt.
 */
#include "tests/support/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace varu::testing {

std::optional<LoopDevice> attach_loop(const std::filesystem::path& image) {
  const base::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  const base::UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!control || !backing) return std::nullopt;
  // Another process may take the free device first: ask again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (n < 0) return std::nullopt;
    LoopDevice loop{.path = "/dev/loop" + std::to_string(n)};
    loop.fd.reset(::open(loop.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.fd) return std::nullopt;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    // The zeroed config leaves the last byte null, so a longer path is cut but still terminated.
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
    // The kernel keeps its own reference to the image, so `backing` may close on return, while
    // `loop.fd` must stay open or autoclear detaches the device.
    if (::ioctl(loop.fd.get(), LOOP_CONFIGURE, &config) == 0) return loop;
    if (errno != EBUSY) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varu::testing
