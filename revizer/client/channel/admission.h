#pragma once

// How many calls a connection is given before its server shows that it
// takes more: the bound that servers keeping only a few calls per
// connection set, the proof that lifts it, and the one-call rule for
// connections that may turn calls away unread. All of admission's state
// lives here. The rules: docs/reconnects.md#admission.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "revizer/client/channel/connection_ledger.h"

namespace revizer::client {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
  // How long a connection given all it was allowed must go on taking
  // calls after the server answered a PING sent after them, at the least.
  static constexpr std::chrono::milliseconds kProofWait{50};

  // What a connection given a new allowance starts with.
  std::uint64_t bound() const { return bound_; }

  // A new connection takes the calls from now on.
  void opened();
  // Whether the current connection may be given another call now.
  bool admits(const ConnectionLedger& current) const;
  // Whether the current connection is given fewer calls than it can take.
  bool bounds_current() const { return allowance_ != kUnbounded || held_to_one_; }
  // Calls wait beyond what the current connection admits: takes the proof
  // that it takes more one step further (sends its PING, weighs its
  // answers), lifting the bound once it holds. When the proof waits for
  // time alone, when to look again.
  std::optional<Clock::time_point> prove(ConnectionLedger& current, Clock::time_point now);

  // The evidence, as the connections report it.
  // A connection went away having kept `kept` calls and disowned
  // `disowned` (handed them back above a GOAWAY), the slowest of them
  // `slowest` after its request went out.
  void handed_back(std::uint64_t kept, std::uint64_t disowned, std::chrono::nanoseconds slowest);
  // A connection turned calls away unread.
  void turned_away_unread() { unread_seen_ = true; }
  // A connection kept a call before its server acknowledged our SETTINGS.
  void kept_unacknowledged() { unread_seen_ = false; }

 private:
  enum class Proven : std::uint8_t { ByPing, ByAnswers };
  Clock::time_point proof_due() const;
  void lift(Proven how);

  // The pattern: the calls the latest connection that handed calls back
  // kept, what a new connection is given, and the slowest hand-back seen
  // since the bound was set.
  std::uint64_t keeps_ = 0;
  std::uint64_t bound_ = kUnbounded;
  std::chrono::nanoseconds slowest_hand_back_{};
  bool unread_seen_ = false;

  // The current connection: its allowance, whether it is held to one call
  // until its server acknowledges our SETTINGS, and its proof so far.
  std::uint64_t allowance_ = kUnbounded;
  bool held_to_one_ = false;
  std::uint64_t proof_ping_ = 0;
  Clock::time_point ping_sent_{};
  std::optional<Clock::time_point> ping_answered_;
};

}  // namespace revizer::client
