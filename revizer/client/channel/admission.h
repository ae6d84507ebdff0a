#pragma once

// How many calls a new connection is given before the server shows that it
// takes more. A server may keep only a few calls per connection (m) and
// turn the rest away with a GOAWAY, working all the while: a proxy that
// closes a connection after each request, a server with a short connection
// age. Giving each new connection every call in flight would send each call
// once per hop, and a server's load would grow with the square of the calls
// in flight. So once a connection hands calls back having kept m of them,
// the next is given 2m (about two request heads per call the server keeps),
// and the rest wait for the connection after it. A connection that shows
// it took all it was given (ConnectionLedger::took_all_given) doubles its
// allowance, and the next connection starts from there: a server that
// takes more than m gets every call after a few round trips. Until the
// first hand-back every connection takes all it can. Connections that turn
// calls away unread between those that keep them (a balancer in front)
// read one call each, once one has been seen.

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
  // acknowledges anything).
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
