#include "revizer/client/channel/resend_budget.h"

namespace revizer::client {

std::int64_t ResendBudget::slot_index(Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / kSlot.count();
}

ResendBudget::Slot& ResendBudget::advance(Clock::time_point now) {
  const std::int64_t current = slot_index(now);
  Slot& slot = slots_[static_cast<std::size_t>(current) % kSlots];
  if (slot.index == current) return slot;
  // Every slot older than the window leaves it: each array entry holds one
  // slot index at a time, so one pass over them suffices.
  for (Slot& old : slots_) {
    if (old.index < 0 || old.index > current - static_cast<std::int64_t>(kSlots)) continue;
    deposits_ -= old.deposits;
    withdrawals_ -= old.withdrawals;
    old = Slot{};
  }
  slot = Slot{current, 0, 0};
  return slot;
}

void ResendBudget::paid(Clock::time_point now) {
  advance(now).deposits += kPerCall;
  deposits_ += kPerCall;
}

bool ResendBudget::allows(Clock::time_point now) {
  advance(now);
  return room() > 0;
}

void ResendBudget::withdraw(Clock::time_point now) {
  ++advance(now).withdrawals;
  ++withdrawals_;
}

void ResendBudget::give_back(Clock::time_point drawn, Clock::time_point now) {
  advance(now);
  const std::int64_t index = slot_index(drawn);
  Slot& slot = slots_[static_cast<std::size_t>(index) % kSlots];
  if (slot.index != index || slot.withdrawals == 0) return;  // it has left the window
  --slot.withdrawals;
  --withdrawals_;
}

ResendBudget::Clock::time_point ResendBudget::next_room(Clock::time_point now) {
  const std::int64_t current = advance(now).index;
  std::int64_t room_then = room();
  // Oldest first: as each slot leaves the window, its heads give room back
  // and its deposits take theirs away.
  for (std::int64_t index = current - static_cast<std::int64_t>(kSlots) + 1; index <= current; ++index) {
    const Slot& slot = slots_[static_cast<std::size_t>(index) % kSlots];
    if (slot.index != index) continue;
    room_then += slot.withdrawals - slot.deposits;
    if (room_then > 0) return Clock::time_point(std::chrono::duration_cast<Clock::duration>((index + static_cast<std::int64_t>(kSlots)) * kSlot));
  }
  return Clock::time_point::max();
}

}  // namespace revizer::client
