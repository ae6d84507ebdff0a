// Admission: the bound a pattern of hand-backs sets, the proofs that lift
// it (against a scripted peer, with the clock passed in), and the one-call
// rule for connections that may turn calls away unread.
#include <gtest/gtest.h>

#include "revizer/client/channel/admission.h"
#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;
using Clock = Admission::Clock;

TEST(Admission, BoundOnlyOnceHandBacksShowAPattern) {
  const struct {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hand_backs;  // (kept, disowned), in order
    std::uint64_t bound;
  } cases[] = {
      {"nothing handed back yet", {}, Admission::kUnbounded},
      {"kept nothing: says nothing of what the server keeps", {{0, 20}}, Admission::kUnbounded},
      {"a one-off: handed back no more than it kept", {{1, 1}}, Admission::kUnbounded},
      {"one-offs, however many", {{1, 1}, {3, 2}, {1, 1}}, Admission::kUnbounded},
      {"handed back more than it kept", {{1, 19}}, 2},
      {"then the pattern goes on at whatever it hands back", {{1, 19}, {1, 1}}, 2},
      {"the latest hand-back has the last word", {{1, 19}, {5, 1}}, 10},
  };
  for (const auto& c : cases) {
    Admission admission;
    for (const auto& [kept, disowned] : c.hand_backs) admission.handed_back(kept, disowned, 0ns);
    EXPECT_EQ(admission.bound(), c.bound) << c.name;
  }
}

// A connection given its allowance, the calls it was given on it, and the
// admission that gave them.
struct Admitted {
  ScriptedPeer peer;
  std::shared_ptr<ConnectionLedger> ledger;
  Admission& admission;
  std::vector<std::future<CallOutcome>> outcomes;
  std::vector<std::int32_t> ids;

  explicit Admitted(Admission& a, bool acknowledge = true) : admission(a) {
    peer.on_strand([&] {
      ledger = std::make_shared<ConnectionLedger>(peer.connection().shared_from_this());
      admission.opened();
      peer.connection().set_on_report([this](StreamReports now) {
        for (const auto& report : now) ledger->take(report);
      });
    });
    if (acknowledge) {
      EXPECT_TRUE(peer.complete_handshake());
    } else {
      peer.write(ScriptedPeer::settings_frame({}));
      EXPECT_TRUE(eventually([&] { return peer.on_strand([&] { return peer.connection().can_open_stream(); }); }));
    }
  }
  ~Admitted() {
    peer.on_strand([&] { peer.connection().set_on_report(nullptr); });
  }
  bool admits() {
    return peer.on_strand([&] { return admission.admits(*ledger); });
  }
  std::optional<Clock::time_point> prove(Clock::time_point now) {
    return peer.on_strand([&] { return admission.prove(*ledger, now); });
  }
  // Gives it calls while admission admits them.
  void give_all_admitted() {
    while (admits()) {
      outcomes.push_back(peer.submit(make_call()));
      const auto headers = peer.read_until(kHeaders);
      ASSERT_TRUE(headers);
      ids.push_back(headers->stream_id);
    }
  }
  // Sends the proof's PING and answers it: when the client saw the answer.
  Clock::time_point ping_answered() {
    EXPECT_EQ(prove(Clock::now()), std::nullopt) << "the PING goes first";
    const auto ping = peer.read_until(kPing);
    EXPECT_TRUE(ping);
    if (!ping) return Clock::now();
    peer.send(kPing, kAck, 0, ping->payload);
    EXPECT_TRUE(eventually([&] { return peer.on_strand([&] { return ledger->connection->pings_answered() > 0; }); }));
    const auto now = Clock::now();
    EXPECT_TRUE(prove(now)) << "its wait begins";
    return now;
  }
};

// Bounded at two: the server answers the PING sent after both calls, and
// either goes on taking calls (the bound doubles once the proof's wait is
// over) or turns the second away within it (its GOAWAY comes first).
TEST(Admission, APingAfterTheRequestsThenItsWaitShowsAllWereTaken) {
  for (const bool keeps_one : {false, true}) {
    const char* name = keeps_one ? "keeps one" : "takes all";
    Admission admission;
    admission.handed_back(1, 19, 0ns);
    Admitted a(admission);
    a.give_all_admitted();
    ASSERT_EQ(a.ids.size(), 2u) << name;
    const auto answered = a.ping_answered();
    EXPECT_EQ(a.prove(answered + Admission::kProofWait - 1ms), answered + Admission::kProofWait) << name;
    EXPECT_FALSE(a.admits()) << name;
    if (keeps_one) {
      a.peer.send(kGoaway, 0, 0, goaway(a.ids[0]));
      ASSERT_TRUE(eventually([&] { return !a.peer.usable(); })) << name;
    }
    a.prove(answered + Admission::kProofWait);
    EXPECT_EQ(a.admits(), !keeps_one) << name;
    EXPECT_EQ(admission.bound(), keeps_one ? 2u : 4u) << name;
  }
}

// A server that once took 300 ms to hand calls back is given that long
// twice over, less the PING's round trip, before its silence counts.
TEST(Admission, TheProofWaitsTwiceTheSlowestHandBackLessTheRoundTrip) {
  Admission admission;
  admission.handed_back(1, 19, 300ms);
  Admitted a(admission);
  a.give_all_admitted();
  const auto sent = Clock::now();
  const auto answered = a.ping_answered();
  const auto round_trip = answered - sent;  // at least the PING's own
  const auto due = a.prove(answered);
  ASSERT_TRUE(due);
  EXPECT_GE(*due, answered + 2 * (300ms - round_trip) - 1ms);
  EXPECT_LE(*due, answered + 600ms);
  a.prove(*due);
  EXPECT_TRUE(a.admits());
  EXPECT_EQ(admission.bound(), 4u);
}

// A connection that answers more calls than the pattern says a connection
// keeps, or every call it was given, while it still takes calls: the
// pattern is over, and every connection takes all it can again. As many as
// the pattern keeps prove nothing.
TEST(Admission, AnswersBeyondWhatThePatternKeepsLiftTheBound) {
  const struct {
    const char* name;
    std::uint64_t keeps;
    std::size_t answered;  // of the 2 * keeps given
    bool lifted;
  } cases[] = {
      {"every call given answered", 1, 2, true},
      {"more than it keeps answered", 2, 3, true},
      {"as many as it keeps answered", 2, 2, false},
  };
  for (const auto& c : cases) {
    Admission admission;
    admission.handed_back(c.keeps, 19, 0ns);
    Admitted a(admission);
    a.give_all_admitted();
    ASSERT_EQ(a.ids.size(), 2 * c.keeps) << c.name;
    for (std::size_t i = 0; i < c.answered; ++i) {
      a.peer.answer(a.ids[i], kOkHeaders, {grpc_message("ok")}, kOkTrailers);
      ASSERT_TRUE(ready(a.outcomes[i])) << c.name;
    }
    ASSERT_TRUE(eventually([&] { return a.peer.on_strand([&] { return a.ledger->answers; }) == c.answered; }));
    a.prove(Clock::now());
    EXPECT_EQ(a.admits(), c.lifted) << c.name;
    EXPECT_EQ(admission.bound(), c.lifted ? Admission::kUnbounded : 2 * c.keeps) << c.name;
  }
}

// Once a connection turned calls away unread, a bounded connection is
// given one call until its server acknowledges our SETTINGS; the rule
// lapses once a server keeps a call before it acknowledges, and holds
// nothing back while the bound is lifted.
TEST(Admission, OneCallUntilAcknowledgedLapsesOnceAServerKeepsOneBeforeIt) {
  const struct {
    const char* name;
    bool bounded, unread, kept_unacknowledged;
    std::size_t given;
  } cases[] = {
      {"bounded, calls turned away unread", true, true, false, 1},
      {"unbounded: nothing held back", false, true, false, 8},
      {"no calls turned away unread", true, false, false, 2},
      {"a server kept a call before acknowledging", true, true, true, 2},
  };
  for (const auto& c : cases) {
    Admission admission;
    if (c.unread) admission.turned_away_unread();
    if (c.bounded) admission.handed_back(1, 19, 0ns);
    if (c.kept_unacknowledged) admission.kept_unacknowledged();
    Admitted a(admission, false);
    for (std::size_t i = 0; i < 8 && a.admits(); ++i) {
      a.outcomes.push_back(a.peer.submit(make_call()));
      ASSERT_TRUE(a.peer.read_until(kHeaders)) << c.name;
    }
    EXPECT_EQ(a.outcomes.size(), c.given) << c.name;
  }
}

}  // namespace
}  // namespace revizer::client::testing
