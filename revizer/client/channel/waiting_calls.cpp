#include "revizer/client/channel/waiting_calls.h"

#include <algorithm>

namespace revizer::client {

void WaitingCalls::add(Call call, Clock::time_point now) {
  (queue_.size() < kChannelQueueCapacity ? queue_ : beyond_).push_back({std::move(call), now});
}

void WaitingCalls::add_handed_back(std::vector<Call> calls, Clock::time_point now) {
  // Their streams closed in whatever order the server and the session
  // closed them: back in the order they were first sent, so that the
  // earliest calls go first (on a server that answers the first few
  // streams of each connection, any other order can keep a call from ever
  // being among them).
  const auto by_send_order = [](const Waiting& a, const Waiting& b) { return a.call->send_order < b.call->send_order; };
  const auto before = static_cast<std::ptrdiff_t>(handed_back_.size());
  for (auto& call : calls) handed_back_.push_back({std::move(call), now});
  std::sort(handed_back_.begin() + before, handed_back_.end(), by_send_order);
  std::inplace_merge(handed_back_.begin(), handed_back_.begin() + before, handed_back_.end(), by_send_order);
}

void WaitingCalls::move_callers_up() {
  while (queue_.size() < kChannelQueueCapacity && !beyond_.empty()) {
    queue_.push_back(std::move(beyond_.front()));
    beyond_.pop_front();
  }
}

WaitingCalls::Call WaitingCalls::pop() {
  Calls& calls = *chosen_;
  Call call = std::move(chosen_back_ ? calls.back().call : calls.front().call);
  chosen_back_ ? calls.pop_back() : calls.pop_front();
  chosen_ = nullptr;
  return call;
}

void WaitingCalls::fail_all(const common::GrpcStatus& status) {
  for (auto* calls : {&handed_back_, &queue_, &beyond_}) {
    for (auto& waiting : *calls) waiting.call->finish(fail(status));
    calls->clear();
  }
  chosen_ = nullptr;
}

}  // namespace revizer::client
