#pragma once

// The further head that went beyond the resend budget's room while nothing
// could pay in: the next such head waits until this one has paid in (its
// call was seen kept) or left the budget's window, however far calls taken
// back since have sunk the room (docs/reconnects.md#resend-budget).

#include <chrono>
#include <memory>
#include <optional>

#include "revizer/client/channel/connection_ledger.h"
#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

class HeadBeyondRoom {
 public:
  using Clock = std::chrono::steady_clock;

  // `call` went beyond the room on `ledger`'s connection at `at`.
  void went(std::shared_ptr<UnaryCall> call, const std::shared_ptr<ConnectionLedger>& ledger, Clock::time_point at);
  // Whether another head may go beyond the room: none went, or the last
  // has paid in or left the window.
  bool done(Clock::time_point now, std::chrono::nanoseconds settle);
  // The call went back unread: it is as if its head never went.
  void unread(const UnaryCall& call);
  // When the last leaves the window, while it has not paid in.
  std::optional<Clock::time_point> leaves_window_at() const;

 private:
  std::shared_ptr<UnaryCall> call_;
  std::weak_ptr<ConnectionLedger> ledger_;
  int hand_backs_ = 0;  // the call's, when its head went
  Clock::time_point at_{};
};

}  // namespace revizer::client
