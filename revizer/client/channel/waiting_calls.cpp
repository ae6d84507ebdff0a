#include "revizer/client/channel/waiting_calls.h"

#include <algorithm>

namespace revizer::client {

void WaitingCalls::add(Call call) { (queue_.size() < kChannelQueueCapacity ? queue_ : beyond_).push_back(std::move(call)); }

void WaitingCalls::add_handed_back(std::vector<Call> calls) {
  // Their streams closed in whatever order the server and the session
  // closed them: back in the order they were first sent, so that the
  // earliest calls go first (on a server that answers the first few
  // streams of each connection, any other order can keep a call from ever
  // being among them).
  const auto by_send_order = [](const Call& a, const Call& b) { return a->send_order < b->send_order; };
  std::sort(calls.begin(), calls.end(), by_send_order);
  const auto before = static_cast<std::ptrdiff_t>(handed_back_.size());
  for (auto& call : calls) handed_back_.push_back(std::move(call));
  std::inplace_merge(handed_back_.begin(), handed_back_.begin() + before, handed_back_.end(), by_send_order);
}

WaitingCalls::Calls* WaitingCalls::next_list() {
  while (queue_.size() < kChannelQueueCapacity && !beyond_.empty()) {
    queue_.push_back(std::move(beyond_.front()));
    beyond_.pop_front();
  }
  return !handed_back_.empty() ? &handed_back_ : !queue_.empty() ? &queue_ : nullptr;
}

WaitingCalls::Call WaitingCalls::pop() {
  Calls& calls = *next_list();
  Call call = std::move(calls.front());
  calls.pop_front();
  return call;
}

void WaitingCalls::leave_to_deadline(Call call) {
  while (!left_.empty() && left_.front()->finished) left_.pop_front();
  left_.push_back(std::move(call));
}

void WaitingCalls::fail_all(const common::GrpcStatus& status) {
  for (auto* calls : {&handed_back_, &queue_, &beyond_, &left_}) {
    for (auto& call : *calls) call->finish(fail(status));
    calls->clear();
  }
}

}  // namespace revizer::client
