#include "revizer/client/channel/head_beyond_room.h"

#include "revizer/client/channel/resend_budget.h"

namespace revizer::client {

namespace {
constexpr auto kWindow = ResendBudget::kSlot * ResendBudget::kSlots;
}  // namespace

void HeadBeyondRoom::went(std::shared_ptr<UnaryCall> call, Clock::time_point at) {
  hand_backs_ = call->hand_backs;
  call_ = std::move(call);
  at_ = at;
}

bool HeadBeyondRoom::done(Clock::time_point now) {
  if (!call_) return true;
  // Ended there: answered, or the call ended (its deadline, a cancel, its
  // connection lost). A probe's word is not enough: a server that vouches
  // and then refuses would pay for every next head. A call handed back was
  // not kept there: it waits for the window.
  const bool ended = call_->hand_backs == hand_backs_ && (call_->answered || call_->finished);
  if (ended || now >= at_ + kWindow) call_.reset();
  return !call_;
}

void HeadBeyondRoom::unread(const UnaryCall& call) {
  if (call_.get() == &call) call_.reset();
}

void HeadBeyondRoom::disowned(const UnaryCall& call) {
  if (call_.get() == &call) call_.reset();
}

std::optional<HeadBeyondRoom::Clock::time_point> HeadBeyondRoom::leaves_window_at() const {
  if (!call_) return std::nullopt;
  return at_ + kWindow;
}

}  // namespace revizer::client
