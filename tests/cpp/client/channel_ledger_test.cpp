// The channel's judgement of a connection from what it reported, against a
// scripted peer: how many calls it kept (one count for every judgement),
// whether its word holds for the calls it handed back, whether it costs.
#include <gtest/gtest.h>

#include "revizer/client/channel/connection_ledger.h"
#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

constexpr std::uint32_t kInternalError = 0x2;

// A ledger fed with the connection's reports, as the channel feeds it.
struct Ledgered {
  ScriptedPeer peer;
  std::shared_ptr<ConnectionLedger> ledger;

  Ledgered() {
    peer.on_strand([&] {
      ledger = std::make_shared<ConnectionLedger>(peer.connection().shared_from_this(), ConnectionLedger::Clock::now());
      peer.connection().set_on_report([this](StreamReports now) {
        for (const auto& report : now) ledger->take(report, ConnectionLedger::Clock::now());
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
  using Outlook = ConnectionLedger::Outlook;
  const struct {
    const char* name;
    First first;
    bool kept, vouches;
    Outlook outlook;
  } cases[] = {
      {"answered", First::Answered, true, true, Outlook::Clear},
      // Slow, not failing: the client's own deadline ended what it kept.
      {"ended by the client's deadline", First::EndedByClient, true, true, Outlook::Clear},
      {"reset by the server", First::ResetByServer, true, false, Outlook::CostsNow},
      // A GOAWAY(0) after it: the server never kept it after all.
      {"ended by the client, then disowned", First::EndedByClientThenDisowned, false, false, Outlook::CostsNow},
      {"turned away (GOAWAY(0))", First::TurnedAway, false, false, Outlook::CostsNow},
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
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.unprocessed; }) >= 1; })) << c.name;
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_EQ(ledger.kept_a_call(), c.kept) << c.name;
      EXPECT_EQ(ledger.vouches(), c.vouches) << c.name;
      EXPECT_EQ(ledger.outlook(), c.outlook) << c.name;
      return 0;
    });
  }
}

// Twenty calls, some ended by the client, then a GOAWAY: the calls kept are
// those at or below its last stream id, whoever ended them; a call the
// client ended above it was never kept. Kept and disowned add up to the
// calls given, each counted once.
TEST(ConnectionLedger, KeptCountsEachStreamOnceWhoeverEndedIt) {
  const struct {
    const char* name;
    int ended_by_client;  // the first ones
    int last_kept;        // the GOAWAY keeps this many
  } cases[] = {
      {"one ended, GOAWAY(0)", 1, 0},
      {"five ended, GOAWAY keeps one", 5, 1},
      {"five ended, GOAWAY keeps seven", 5, 7},
  };
  for (const auto& c : cases) {
    Ledgered l;
    ASSERT_TRUE(l.peer.complete_handshake()) << c.name;
    std::vector<std::shared_ptr<UnaryCall>> calls;
    std::vector<std::future<CallOutcome>> outcomes;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 20; ++i) {
      calls.push_back(make_call());
      outcomes.push_back(l.peer.submit(calls.back()));
      const auto headers = l.peer.read_until(kHeaders);
      ASSERT_TRUE(headers) << c.name;
      ids.push_back(headers->stream_id);
    }
    l.peer.on_strand([&] {
      for (int i = 0; i < c.ended_by_client; ++i) {
        calls[i]->finish(fail(grpc_status(GrpcCode::Cancelled, "Call cancelled")));
        l.peer.connection().reset(*calls[i], false);
      }
    });
    ASSERT_TRUE(l.peer.read_until(kRstStream)) << c.name;
    l.peer.send(kGoaway, 0, 0, goaway(c.last_kept == 0 ? 0 : ids[c.last_kept - 1]));
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.unprocessed; }) == 20u - c.last_kept; }))
        << c.name << ": " << l.judge([](auto& ledger) { return ledger.unprocessed; });
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_EQ(ledger.kept(), static_cast<std::uint64_t>(c.last_kept)) << c.name;
      // Gone away: every kept call counts.
      EXPECT_EQ(ledger.seen_kept(ConnectionLedger::Clock::now(), {}), static_cast<std::uint64_t>(c.last_kept)) << c.name;
      EXPECT_EQ(ledger.kept_a_call(), c.last_kept > 0) << c.name;
      return 0;
    });
  }
}

// The calls a server is seen to keep follow its word to the end: a PING
// acknowledged after their heads vouches for them (no more than a quota's
// pattern keeps, and only once settled), a GOAWAY(2^31-1) voids that until
// a GOAWAY names its last stream, and a refusal or a reset after takes a
// call back.
TEST(ConnectionLedger, SeenKeptFollowsTheServersWordToTheEnd) {
  using namespace std::chrono_literals;
  enum class Then { Nothing, RefuseOne, ResetOne, GoawayMax, GoawayMaxThenTwo, GoawayOne };
  const struct {
    const char* name;
    std::optional<std::uint64_t> vouched_keep;  // the quota's pattern
    std::chrono::milliseconds settle;
    Then then;
    std::uint64_t seen;
  } cases[] = {
      {"acknowledged", std::nullopt, 0ms, Then::Nothing, 4},
      {"acknowledged, not settled yet", std::nullopt, 60s, Then::Nothing, 0},
      {"acknowledged, within the pattern's keep at once", 1, 60s, Then::Nothing, 1},
      {"then one refused", std::nullopt, 0ms, Then::RefuseOne, 3},
      {"then one reset", std::nullopt, 0ms, Then::ResetOne, 3},
      {"then GOAWAY(2^31-1)", std::nullopt, 0ms, Then::GoawayMax, 0},
      {"then GOAWAY(2^31-1) and GOAWAY naming the second", std::nullopt, 0ms, Then::GoawayMaxThenTwo, 2},
      {"then GOAWAY naming the first", std::nullopt, 0ms, Then::GoawayOne, 1},
  };
  for (const auto& c : cases) {
    Ledgered l;
    ASSERT_TRUE(l.peer.complete_handshake()) << c.name;
    std::vector<std::int32_t> ids;
    std::vector<std::future<CallOutcome>> outcomes;
    for (int i = 0; i < 4; ++i) {
      outcomes.push_back(l.peer.submit(make_call()));
      const auto headers = l.peer.read_until(kHeaders);
      ASSERT_TRUE(headers) << c.name;
      ids.push_back(headers->stream_id);
    }
    l.judge([&](ConnectionLedger& ledger) {
      ledger.vouched_keep = c.vouched_keep;
      return ledger.connection->send_evidence_probe();
    });
    const auto ping = l.peer.read_until(kPing);
    ASSERT_TRUE(ping) << c.name;
    l.peer.send(kPing, kAck, 0, ping->payload);
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return !ledger.connection->acknowledged().empty(); }); }))
        << c.name;
    switch (c.then) {
      case Then::Nothing:
        break;
      case Then::RefuseOne:
        l.peer.send(kRstStream, 0, ids[3], u32_bytes(0x7));
        break;
      case Then::ResetOne:
        l.peer.send(kRstStream, 0, ids[3], u32_bytes(kInternalError));
        break;
      case Then::GoawayMax:
        l.peer.send(kGoaway, 0, 0, goaway(0x7fffffff));
        break;
      case Then::GoawayMaxThenTwo:
        l.peer.send(kGoaway, 0, 0, goaway(0x7fffffff));
        l.peer.send(kGoaway, 0, 0, goaway(ids[1]));
        break;
      case Then::GoawayOne:
        l.peer.send(kGoaway, 0, 0, goaway(ids[0]));
        break;
    }
    const auto seen = [&] {
      return l.judge([&](ConnectionLedger& ledger) { return ledger.seen_kept(ConnectionLedger::Clock::now(), c.settle); });
    };
    EXPECT_TRUE(eventually([&] { return seen() == c.seen; })) << c.name << ": " << seen();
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

}  // namespace
}  // namespace revizer::client::testing
