#pragma once

// The budget of further request heads: every head of a call after its one
// transparent resend draws on it, and every call the server answers or
// keeps pays two into it, once, over a sliding window. It bounds what
// resends cost a server whatever the server does:
// docs/reconnects.md#resend-budget.

#include <array>
#include <chrono>
#include <cstdint>

#include "revizer/client/channel/recent_window.h"

namespace revizer::client {

class ResendBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // The window: the current slot and the kSlots - 1 before it.
  static constexpr std::chrono::milliseconds kSlot{100};
  static constexpr std::size_t kSlots = 100;
  static_assert(kSlot * kSlots == kRecentWindow);
  // Further heads allowed over a window beyond those its calls pay.
  static constexpr std::int64_t kReserve = 32;
  // Further heads each call pays for.
  static constexpr std::int64_t kPerCall = 2;

  // A call paid: the server answered it, or kept it by a GOAWAY naming it
  // (once per call).
  void paid(Clock::time_point now);
  // Whether a further head may go now.
  bool allows(Clock::time_point now);
  // A further head goes now (allows() held).
  void withdraw(Clock::time_point now);
  // A head that drew on it at `drawn` was turned away unread: it gives its
  // place back, while still in the window.
  void give_back(Clock::time_point drawn, Clock::time_point now);
  // While allows() fails: the time at which heads that age out of the
  // window first leave room for one. Once every slot has left, the room is
  // the reserve, so such a time always comes; max() only guards a caller
  // that asks while allows() holds.
  Clock::time_point next_room(Clock::time_point now);

 private:
  struct Slot {
    std::int64_t index = -1;
    std::int64_t deposits = 0;
    std::int64_t withdrawals = 0;
  };
  static std::int64_t slot_index(Clock::time_point now);
  // Drops the slots that have left the window; returns the current one.
  Slot& advance(Clock::time_point now);
  std::int64_t room() const { return kReserve + deposits_ - withdrawals_; }

  std::array<Slot, kSlots> slots_{};
  std::int64_t deposits_ = 0;     // over the window
  std::int64_t withdrawals_ = 0;  // over the window
};

}  // namespace revizer::client
