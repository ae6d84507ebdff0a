#pragma once

// The wait between connection attempts once attempts keep failing, by the
// gRPC library's rules: 1 s after the first failure, 1.6 times longer after
// each further one, at most 120 s, each wait spread by up to 20 % either way
// so that clients that lost one server together do not all return at the
// same instant. reset() starts the sequence again.

#include <chrono>
#include <random>

namespace revizer::client {

class ConnectBackoff {
 public:
  static constexpr std::chrono::milliseconds kInitial{1000};
  static constexpr std::chrono::milliseconds kMax{120'000};
  static constexpr double kMultiplier = 1.6;
  static constexpr double kJitter = 0.2;

  // `initial`: the first wait (kInitial but in tests, see backoff_base()).
  explicit ConnectBackoff(std::chrono::milliseconds initial = kInitial);

  // The wait after one more failure.
  std::chrono::milliseconds next();
  void reset() { current_ms_ = initial_ms_; }

 private:
  double initial_ms_;
  double current_ms_;
  std::minstd_rand random_;
};

// The first wait: kInitial, unless the test suite shortens it through
// _TAVIMOR_TEST_BACKOFF_BASE_MS (read when a channel is made).
std::chrono::milliseconds backoff_base();

}  // namespace revizer::client
