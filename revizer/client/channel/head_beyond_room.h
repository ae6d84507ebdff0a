#pragma once

// The further head that went beyond the resend budget's room while no
// stream awaited its answer: the next such head waits until this one's
// stream has ended there (answered, disowned, or its call ended) or it has
// left the budget's window, however far calls taken back since have sunk
// the room (docs/reconnects.md#resend-budget).

#include <chrono>
#include <memory>
#include <optional>

#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

class HeadBeyondRoom {
 public:
  using Clock = std::chrono::steady_clock;

  // `call` went beyond the room at `at`.
  void went(std::shared_ptr<UnaryCall> call, Clock::time_point at);
  // Whether another head may go beyond the room: none went, or the last
  // has ended on its stream or left the window.
  bool done(Clock::time_point now);
  // The call went back unread: it is as if its head never went.
  void unread(const UnaryCall& call);
  // A GOAWAY disowned the call: its stream has ended with the connection,
  // and the next head needs another connection, which the connection
  // budget paces (a refusal, which costs no connection, waits for the
  // window).
  void disowned(const UnaryCall& call);
  // When the last leaves the window, while it has not ended.
  std::optional<Clock::time_point> leaves_window_at() const;

 private:
  std::shared_ptr<UnaryCall> call_;
  int hand_backs_ = 0;  // the call's, when its head went
  Clock::time_point at_{};
};

}  // namespace revizer::client
