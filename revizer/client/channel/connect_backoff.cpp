/*
 * Draws each retry wait from the current base with up to 20 % jitter either way, then grows the
 * base for the next failure.
 */
#include "revizer/client/channel/connect_backoff.h"

#include <algorithm>

#include "common/env/test_bound.h"

namespace revizer::client {

ConnectBackoff::ConnectBackoff(std::chrono::milliseconds initial)
    : initial_ms_(static_cast<double>(initial.count())), current_ms_(initial_ms_), random_(std::random_device{}()) {}

std::chrono::milliseconds ConnectBackoff::next() {
  std::uniform_real_distribution<double> spread(1.0 - kJitter, 1.0 + kJitter);
  const double wait = current_ms_ * spread(random_);
  // From 1000 ms the base goes 1600, 2560, … up to 120000; the cap bounds the base, not the drawn
  // wait, which may reach 144000 ms.
  current_ms_ = std::min(current_ms_ * kMultiplier, static_cast<double>(kMax.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

std::chrono::milliseconds backoff_base() { return common::test_bound("_TAVIMOR_TEST_BACKOFF_BASE_MS", ConnectBackoff::kInitial); }

}  // namespace revizer::client
