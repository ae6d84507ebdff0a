#include "revizer/client/channel/admission.h"

#include <algorithm>

namespace revizer::client {
namespace {

std::uint64_t twice(std::uint64_t n) { return n > Admission::kUnbounded / 2 ? Admission::kUnbounded : 2 * n; }

}  // namespace

void Admission::opened() {
  allowance_ = bound_;
  held_to_one_ = bound_ != kUnbounded && unread_seen_;
  proof_ping_ = 0;
  ping_answered_.reset();
}

bool Admission::admits(const ConnectionLedger& current) const {
  const bool one = held_to_one_ && !current.connection->settings_acknowledged();
  return current.connection->streams_opened() < (one ? 1 : allowance_);
}

void Admission::handed_back(std::uint64_t kept, std::uint64_t disowned, std::chrono::nanoseconds slowest) {
  // One that kept nothing says nothing of what the server keeps: the
  // reconnect budget paces those.
  if (kept == 0 || disowned == 0) return;
  if (bound_ == kUnbounded) {
    // Giving it all cost at most a head per call it kept: a one-off (an
    // idle timeout or a connection's age racing a call), no pattern yet.
    if (disowned <= kept) return;
    slowest_hand_back_ = {};
  }
  keeps_ = kept;
  bound_ = twice(kept);
  slowest_hand_back_ = std::max(slowest_hand_back_, slowest);
}

std::optional<Admission::Clock::time_point> Admission::prove(ConnectionLedger& current, Clock::time_point now) {
  const Http2Connection& connection = *current.connection;
  if (!connection.usable()) return std::nullopt;
  Proven how = Proven::ByAnswers;
  // Every call it was given answered, or more answered than the pattern
  // says a connection keeps.
  if (current.answers < connection.streams_opened() && current.answers <= keeps_) {
    // The requests it was given have gone out before this PING (the session
    // is drained into the write as each is submitted), so its answer shows
    // that the server has read them all.
    if (proof_ping_ == 0) {
      proof_ping_ = current.connection->ping_now();
      ping_sent_ = now;
      return std::nullopt;  // its answer turns the pump
    }
    if (!ping_answered_) {
      if (connection.pings_answered() < proof_ping_) return std::nullopt;
      ping_answered_ = now;
    }
    if (now < proof_due()) return proof_due();
    how = Proven::ByPing;
  }
  proof_ping_ = 0;
  ping_answered_.reset();
  if (held_to_one_ && !connection.settings_acknowledged()) {
    held_to_one_ = false;  // it took its one call: its whole allowance applies
  } else {
    lift(how);
  }
  return std::nullopt;
}

Admission::Clock::time_point Admission::proof_due() const {
  // The server has read them all by the PING's answer; one that hands calls
  // back does so within its slowest hand-back seen, less the round trip.
  const auto round_trip = *ping_answered_ - ping_sent_;
  const auto deciding = std::chrono::duration_cast<std::chrono::nanoseconds>(slowest_hand_back_ - round_trip);
  return *ping_answered_ + std::max<std::chrono::nanoseconds>(kProofWait, 2 * deciding);
}

void Admission::lift(Proven how) {
  if (how == Proven::ByAnswers) {
    // It takes calls still: the pattern no longer holds.
    keeps_ = 0;
    bound_ = allowance_ = kUnbounded;
    slowest_hand_back_ = {};
    unread_seen_ = false;
  } else {
    bound_ = allowance_ = twice(allowance_);
  }
}

}  // namespace revizer::client
