// The channel's judgement of a connection from what it reported, against a
// scripted peer: whether it kept a call, whether its word holds for the
// calls it handed back, whether it costs, how many calls it kept (for the
// next connection's allowance) and when it has shown it takes all it was
// given.
#include <gtest/gtest.h>

#include "revizer/client/channel/admission.h"
#include "revizer/client/channel/connection_ledger.h"
#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kInternalError = 0x2;

// A ledger fed with the connection's reports, as the channel feeds it.
struct Ledgered {
  ScriptedPeer peer;
  std::shared_ptr<ConnectionLedger> ledger;
  std::atomic<int> reports = 0;

  explicit Ledgered(std::uint64_t allowance = Admission::kUnbounded, bool one_until_acknowledged = false) {
    peer.on_strand([&] {
      ledger = std::make_shared<ConnectionLedger>(peer.connection().shared_from_this(), allowance,
                                                  one_until_acknowledged);
      peer.connection().set_on_report([this](StreamReports now) {
        for (const auto& report : now) ledger->take(report);
        ++reports;
      });
    });
  }
  ~Ledgered() {
    peer.on_strand([&] { peer.connection().set_on_report(nullptr); });
  }
  template <class Judge>
  auto judge(Judge judgement) {
    return peer.on_strand([&] { return judgement(*ledger); });
  }
};

// What the server does with the first of two calls (the second stays open
// until the GOAWAY, which keeps the first only), and the judgement after.
TEST(ConnectionLedger, OnlyTheServerFailingAKeptCallBreaksTheWord) {
  enum class First { Answered, EndedByClient, ResetByServer, EndedByClientThenDisowned, TurnedAway };
  const struct {
    const char* name;
    First first;
    bool kept, vouches, costs;
  } cases[] = {
      {"answered", First::Answered, true, true, false},
      // Slow, not failing: the client's own deadline ended what it kept.
      {"ended by the client's deadline", First::EndedByClient, true, true, false},
      {"reset by the server", First::ResetByServer, true, false, true},
      // A GOAWAY(0) after it: the server never kept it after all.
      {"ended by the client, then disowned", First::EndedByClientThenDisowned, false, false, true},
      {"turned away (GOAWAY(0))", First::TurnedAway, false, false, true},
  };
  for (const auto& c : cases) {
    Ledgered l;
    ASSERT_TRUE(l.peer.complete_handshake()) << c.name;
    auto first = make_call();
    auto first_outcome = l.peer.submit(first);
    const auto first_headers = l.peer.read_until(kHeaders);
    auto second_outcome = l.peer.submit(make_call());
    ASSERT_TRUE(first_headers && l.peer.read_until(kHeaders)) << c.name;
    const std::int32_t id = first_headers->stream_id;
    switch (c.first) {
      case First::Answered:
        l.peer.answer(id, kOkHeaders, {grpc_message("ok")}, kOkTrailers);
        break;
      case First::EndedByClient:
      case First::EndedByClientThenDisowned:
        l.peer.on_strand([&] {
          first->finish(fail(grpc_status(GrpcCode::Cancelled, "Timeout expired")));
          l.peer.connection().reset(*first, true);
        });
        break;
      case First::ResetByServer:
        l.peer.send(kRstStream, 0, id, u32_bytes(kInternalError));
        break;
      case First::TurnedAway:
        break;
    }
    if (c.first != First::TurnedAway) {
      ASSERT_TRUE(ready(first_outcome)) << c.name;
    }
    l.peer.send(kGoaway, 0, 0, goaway(c.first == First::EndedByClientThenDisowned || c.first == First::TurnedAway ? 0 : id));
    ASSERT_TRUE(eventually([&] { return !l.peer.usable(); })) << c.name;
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.handed_back; }) >= 1; })) << c.name;
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_EQ(ledger.kept_a_call(), c.kept) << c.name;
      EXPECT_EQ(ledger.vouches(), c.vouches) << c.name;
      EXPECT_EQ(ledger.costs_now(), c.costs) << c.name;
      return 0;
    });
  }
}

// The status of calls that fail for want of an answer names what the
// server did: the failure of a kept call, else why the connection ended.
TEST(ConnectionLedger, UnansweredStatusNamesTheServersFailure) {
  Ledgered l;
  ASSERT_TRUE(l.peer.complete_handshake());
  auto outcome = l.peer.submit(make_call());
  const auto headers = l.peer.read_until(kHeaders);
  ASSERT_TRUE(headers);
  EXPECT_EQ(l.judge([](auto& ledger) { return ledger.unanswered_status().message; }),
            "the connection ended without answering a call: connection is going away");
  l.peer.send(kRstStream, 0, headers->stream_id, u32_bytes(kInternalError));
  ASSERT_TRUE(ready(outcome));
  EXPECT_EQ(l.judge([](auto& ledger) { return ledger.unanswered_status().message; }),
            "the connection ended without answering a call: stream reset by the server: INTERNAL_ERROR");
}

// A connection given its allowance shows it takes more once it still takes
// calls a while after the server answered a PING sent after its requests
// (it had read them all); a server that turns the calls beyond the first
// away as their heads arrive has sent its GOAWAY by then, and the calls it
// kept set the next allowance.
TEST(ConnectionLedger, APingAfterTheRequestsShowsWhetherAllWereTaken) {
  for (const bool keeps_one : {false, true}) {
    const char* name = keeps_one ? "keeps one" : "takes all";
    Ledgered l(2);
    ASSERT_TRUE(l.peer.complete_handshake()) << name;
    std::vector<std::future<CallOutcome>> outcomes;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 2; ++i) {
      outcomes.push_back(l.peer.submit(make_call()));
      const auto headers = l.peer.read_until(kHeaders);
      ASSERT_TRUE(headers) << name;
      ids.push_back(headers->stream_id);
    }
    EXPECT_FALSE(l.judge([](auto& ledger) { return ledger.admits_another(); })) << name;
    const std::uint64_t ping = l.judge([](auto& ledger) { return ledger.proof_ping = ledger.connection->ping_now(); });
    const auto sent = l.peer.read_until(kPing);
    ASSERT_TRUE(sent) << name;
    const auto wait = 20ms;
    EXPECT_FALSE(l.judge([&](auto& ledger) { return ledger.took_all_given(UnaryCall::Clock::now(), wait); }))
        << name << ": before the answer";
    if (keeps_one) l.peer.send(kGoaway, 0, 0, goaway(ids[0]));
    l.peer.send(kPing, kAck, 0, sent->payload);
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.connection->pings_answered(); }) >= ping; }))
        << name;
    const auto answered_at = l.judge([](ConnectionLedger& ledger) { return *(ledger.read_all_at = UnaryCall::Clock::now()); });
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_FALSE(ledger.took_all_given(answered_at, wait)) << name << ": the server may still turn calls away";
      EXPECT_EQ(ledger.took_all_given(answered_at + wait, wait), !keeps_one) << name;
      EXPECT_EQ(ledger.kept(), keeps_one ? 1u : 2u) << name;
      return 0;
    });
  }
}

TEST(Admission, TwiceWhatTheLastHandBackKeptThenDoublingWhileAllIsTaken) {
  Admission admission;
  EXPECT_EQ(admission.next(), Admission::kUnbounded) << "until a connection hands calls back";
  admission.handed_back(0);
  EXPECT_EQ(admission.next(), Admission::kUnbounded) << "a connection that kept nothing says nothing";
  admission.handed_back(5);
  EXPECT_EQ(admission.next(), 10u);
  EXPECT_EQ(admission.grown(10), 20u);
  EXPECT_EQ(admission.next(), 20u) << "the next connection starts from the grown allowance";
  admission.handed_back(1);
  EXPECT_EQ(admission.next(), 2u) << "the latest hand-back has the last word";
  EXPECT_EQ(admission.grown(Admission::kUnbounded / 2 + 1), Admission::kUnbounded);
}

// Once a connection turned calls away unread, a bounded allowance starts at
// one call until the server acknowledges our SETTINGS.
TEST(Admission, OneCallUntilAcknowledgedOnceCallsWereTurnedAwayUnread) {
  Admission admission;
  admission.turned_away_unread();
  EXPECT_FALSE(admission.one_until_acknowledged()) << "an unbounded allowance holds nothing back";
  admission.handed_back(1);
  EXPECT_TRUE(admission.one_until_acknowledged());
  for (const bool acknowledge : {false, true}) {
    Ledgered l(admission.next(), admission.one_until_acknowledged());
    l.peer.write(ScriptedPeer::settings_frame({}) + (acknowledge ? frame_bytes(kSettings, kAck, 0, "") : ""));
    ASSERT_TRUE(eventually([&] { return l.peer.on_strand([&] { return l.peer.connection().can_open_stream(); }); }));
    if (acknowledge) {
      ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.limit(); }) == 2; }));
    }
    EXPECT_EQ(l.judge([](auto& ledger) { return ledger.limit(); }), acknowledge ? 2u : 1u) << acknowledge;
  }
}

}  // namespace
}  // namespace revizer::client::testing
