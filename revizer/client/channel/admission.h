#pragma once

// How many calls a new connection is given before the server shows that it
// takes more: docs/reconnects.md#admission. Without it, a server that keeps
// a few calls per connection would see every call in flight at every hop,
// its load growing with the square of the calls in flight.

#include <cstdint>
#include <limits>

namespace revizer::client {

class Admission {
 public:
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

  // The allowance of a new connection.
  std::uint64_t next() const { return next_; }
  // Whether a new connection is given one call until its server
  // acknowledges our SETTINGS: while the allowance is bounded, once a
  // connection turned calls away unread (a balancer does so before it
  // acknowledges anything). Once seen, never forgotten.
  bool one_until_acknowledged() const { return next_ != kUnbounded && turned_away_unread_; }
  void turned_away_unread() { turned_away_unread_ = true; }
  // A connection handed back calls it was given, having kept `kept`. A
  // connection that kept nothing says nothing of what the server keeps
  // (the budget of ReconnectPacing paces those).
  void handed_back(std::uint64_t kept) {
    if (kept > 0) next_ = kept > kUnbounded / 2 ? kUnbounded : 2 * kept;
  }
  // A connection took all of its `allowance`: its new allowance, which the
  // next connection starts from.
  std::uint64_t grown(std::uint64_t allowance) {
    next_ = allowance > kUnbounded / 2 ? kUnbounded : 2 * allowance;
    return next_;
  }

 private:
  std::uint64_t next_ = kUnbounded;
  bool turned_away_unread_ = false;
};

}  // namespace revizer::client
