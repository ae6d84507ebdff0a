#pragma once

// How soon an answer can come: the times from a request going out to its
// answer, over the latest answers, and the fastest of them.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace revizer::client {

class AnswerTimes {
 public:
  static constexpr std::size_t kKept = 32;

  void add(std::chrono::nanoseconds since_sent) {
    times_[next_] = since_sent;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
  }
  std::optional<std::chrono::nanoseconds> fastest() const {
    if (count_ == 0) return std::nullopt;
    return *std::min_element(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(count_));
  }

 private:
  std::array<std::chrono::nanoseconds, kKept> times_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace revizer::client
