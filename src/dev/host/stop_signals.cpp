#include "dev/host/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/ignore.h"

namespace varu::dev {

namespace {

// The pipe's write end, for the handler; -1 when no watch is installed.
std::atomic<int> g_signal_fd{-1};

void on_stop_signal(int) {
  const int saved = errno;
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const char byte = 's';
    core::ignore(::write(fd, &byte, 1), "a full pipe already holds a wake-up");
  }
  errno = saved;
}

bool install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(sig, &action, nullptr) == 0;
}

}  // namespace

std::unique_ptr<StopSignals> StopSignals::watch(core::async::CancelToken token, int lifeline,
                                                std::function<void()> on_lifeline_end) {
  auto pipe = base::make_pipe();
  if (!pipe) return nullptr;
  std::unique_ptr<StopSignals> out(new StopSignals());
  out->pipe_ = std::move(*pipe);
  // The handler reads the write end's number from here; the watch owns it.
  g_signal_fd.store(out->pipe_.write.get());
  if (!install(SIGTERM, on_stop_signal) || !install(SIGINT, on_stop_signal)) {
    install(SIGTERM, SIG_DFL);
    install(SIGINT, SIG_DFL);
    g_signal_fd.store(-1);
    return nullptr;
  }
  out->thread_ = std::thread(
      [fd = out->pipe_.read.get(), lifeline, on_lifeline_end = std::move(on_lifeline_end), token = std::move(token)] {
        pollfd watched[2] = {{fd, POLLIN, 0}, {lifeline, POLLIN, 0}};
        for (;;) {
          if (::poll(watched, watched[1].fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (watched[1].fd >= 0 && watched[1].revents != 0) {
            // Nothing is ever written to the lifeline: any answer but a byte is its end.
            char byte = 0;
            const ssize_t n = ::read(watched[1].fd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
              watched[1].fd = -1;
              if (on_lifeline_end) on_lifeline_end();
              token.cancel();
            }
          }
          if (watched[0].revents == 0) continue;
          char byte = 0;
          const ssize_t n = ::read(fd, &byte, 1);
          if (n < 0 && errno == EINTR) continue;
          // 's' is a signal; anything else (the end byte, a closed pipe) ends us.
          if (n == 1 && byte == 's') token.cancel();
          if (n != 1 || byte != 's') return;
        }
      });
  return out;
}

StopSignals::~StopSignals() {
  if (thread_.joinable()) {
    install(SIGTERM, SIG_DFL);
    install(SIGINT, SIG_DFL);
    const int fd = g_signal_fd.exchange(-1);
    const char byte = 'q';
    core::ignore(::write(fd, &byte, 1), "the pipe is empty or holds a signal's byte: either ends the thread");
    thread_.join();
  }
}

}  // namespace varu::dev
