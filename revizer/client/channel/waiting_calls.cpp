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
  const auto by_first_send = [](const Call& a, const Call& b) { return a->send_order < b->send_order; };
  std::sort(calls.begin(), calls.end(), by_first_send);
  for (Calls* list : {&fresh_, &further_}) {
    const auto before = static_cast<std::ptrdiff_t>(list->size());
    for (auto& call : calls) {
      if (call && call->next_head_draws() == (list == &further_)) list->push_back(std::move(call));
    }
    std::inplace_merge(list->begin(), list->begin() + before, list->end(), by_first_send);
  }
}

void WaitingCalls::move_callers_up() {
  while (queue_.size() < kChannelQueueCapacity && !beyond_.empty()) {
    queue_.push_back(std::move(beyond_.front()));
    beyond_.pop_front();
  }
}

WaitingCalls::Calls* WaitingCalls::by_send_order(Calls* a, Calls* b) {
  if (!a || !b) return a ? a : b;
  return a->front()->send_order < b->front()->send_order ? a : b;
}

WaitingCalls::Call WaitingCalls::pop(bool& further) {
  Calls& calls = *chosen_;
  further = chosen_ == &further_;
  Call call = std::move(chosen_back_ ? calls.back() : calls.front());
  chosen_back_ ? calls.pop_back() : calls.pop_front();
  chosen_ = nullptr;
  return call;
}

void WaitingCalls::fail_all(const common::GrpcStatus& status) {
  for (auto* calls : {&fresh_, &further_, &queue_, &beyond_}) {
    for (auto& call : *calls) call->finish(fail(status));
    calls->clear();
  }
  chosen_ = nullptr;
}

}  // namespace revizer::client
