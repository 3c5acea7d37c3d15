#include "core/async/cancel_token.h"

#include <vector>

namespace varu::core::async {

struct CancelToken::State {
  std::stop_source source;
  // The parents, kept alive so that their own links to their parents hold
  // (a grandchild follows the grandparent even when the middle token's
  // handles are gone).
  std::vector<std::shared_ptr<State>> parents;
  // Links to the parents: each cancels this token when its parent is
  // cancelled. Dropped with the token, which unregisters them.
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> links;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancel() const { return state_->source.request_stop(); }

bool CancelToken::is_cancelled() const { return state_->source.stop_requested(); }

CancelToken CancelToken::child() const { return any_of(std::span<const CancelToken>(this, 1)); }

CancelToken CancelToken::any_of(std::span<const CancelToken> parents) {
  CancelToken t;
  t.state_->links.reserve(parents.size());
  for (const CancelToken& p : parents) t.state_->parents.push_back(p.state_);
  // The link captures the child's stop_source by value (it shares the state),
  // so it never points into a dead token.
  for (const CancelToken& p : parents) {
    t.state_->links.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
        p.state_->source.get_token(), std::function<void()>([src = t.state_->source]() mutable {
          src.request_stop();
        })));
  }
  return t;
}

CancelCallback CancelToken::on_cancel(std::function<void()> fn) const {
  CancelCallback c;
  c.cb_ = std::make_unique<CancelCallback::Inner>(state_->source.get_token(), std::move(fn));
  return c;
}

std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }

}  // namespace varu::core::async
