#pragma once

// How long the server's latest answers took, from a request's head to its
// answer's head, over the recent window: the evidence of overload that the
// order of waiting calls weighs (docs/reconnects.md#order).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

#include "revizer/client/channel/recent_window.h"

namespace revizer::client {

class RecentTimes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKept = 32;

  void add(std::chrono::nanoseconds took, Clock::time_point now) {
    entries_[next_ % kKept] = {took, now};
    ++next_;
  }

  // The median of the latest (zero with none lately).
  std::chrono::nanoseconds typical(Clock::time_point now) const {
    std::array<std::chrono::nanoseconds, kKept> times{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(next_, kKept); ++i) {
      if (now - entries_[i].at < kRecentWindow) times[count++] = entries_[i].took;
    }
    if (count == 0) return {};
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(times.begin(), middle, times.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }

 private:
  struct Entry {
    std::chrono::nanoseconds took{};
    Clock::time_point at{};
  };
  std::array<Entry, kKept> entries_{};
  std::size_t next_ = 0;
};

}  // namespace revizer::client
