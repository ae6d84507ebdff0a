#include "revizer/client/channel/head_beyond_room.h"

#include "revizer/client/channel/resend_budget.h"

namespace revizer::client {

namespace {
constexpr auto kWindow = ResendBudget::kSlot * ResendBudget::kSlots;
}  // namespace

void HeadBeyondRoom::went(std::shared_ptr<UnaryCall> call, const std::shared_ptr<ConnectionLedger>& ledger,
                          Clock::time_point at) {
  hand_backs_ = call->hand_backs;
  call_ = std::move(call);
  ledger_ = ledger;
  at_ = at;
}

bool HeadBeyondRoom::done(Clock::time_point now, std::chrono::nanoseconds settle) {
  if (!call_) return true;
  const auto ledger = ledger_.lock();
  // Kept: answered on that stream, or vouched for by its connection. A
  // call handed back since was not kept there: it waits for the window.
  const bool same_stream = call_->hand_backs == hand_backs_;
  const bool kept = same_stream && (call_->answered || (ledger && call_->connection.lock() == ledger->connection &&
                                                         ledger->seen_keeping(call_->stream_id, now, settle)));
  if (kept || now >= at_ + kWindow) call_.reset();
  return !call_;
}

void HeadBeyondRoom::unread(const UnaryCall& call) {
  if (call_.get() == &call) call_.reset();
}

std::optional<HeadBeyondRoom::Clock::time_point> HeadBeyondRoom::leaves_window_at() const {
  if (!call_) return std::nullopt;
  return at_ + kWindow;
}

}  // namespace revizer::client
