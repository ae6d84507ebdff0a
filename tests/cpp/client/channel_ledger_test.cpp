// What the channel keeps of a connection from what it reported, against a
// scripted peer: how many calls it kept (one count for every judgement),
// and whether it costs.
#include <gtest/gtest.h>

#include "revizer/client/channel/connection_ledger.h"
#include "revizer/client/channel/reconnect_pacing.h"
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
      const auto now = ConnectionLedger::Clock::now();
      ledger = std::make_shared<ConnectionLedger>(peer.connection().shared_from_this(), now, now);
      peer.connection().set_on_report([this](StreamReports now) {
        for (const auto& report : now) ledger->facts.take(report);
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
// until the GOAWAY, which keeps the first only), and whether it costs after.
TEST(ConnectionLedger, OnlyTheServerFailingAKeptCallOrKeepingNoneCosts) {
  enum class First { Answered, EndedByClient, ResetByServer, EndedByClientThenDisowned, TurnedAway };
  using Outlook = ReconnectPacing::Outlook;
  const struct {
    const char* name;
    First first;
    bool kept;
    Outlook outlook;
  } cases[] = {
      {"answered", First::Answered, true, Outlook::Clear},
      // Slow, not failing: the client's own deadline ended what it kept.
      {"ended by the client's deadline", First::EndedByClient, true, Outlook::Clear},
      {"reset by the server", First::ResetByServer, true, Outlook::CostsNow},
      // A GOAWAY(0) after it: the server never kept it after all.
      {"ended by the client, then disowned", First::EndedByClientThenDisowned, false, Outlook::CostsNow},
      {"turned away (GOAWAY(0))", First::TurnedAway, false, Outlook::CostsNow},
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
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.facts.unprocessed; }) >= 1; })) << c.name;
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_EQ(ledger.kept() > 0, c.kept) << c.name;
      EXPECT_EQ(ReconnectPacing::outlook(ledger), c.outlook) << c.name;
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
    ASSERT_TRUE(eventually([&] { return l.judge([](auto& ledger) { return ledger.facts.unprocessed; }) == 20u - c.last_kept; }))
        << c.name << ": " << l.judge([](auto& ledger) { return ledger.facts.unprocessed; });
    l.judge([&](ConnectionLedger& ledger) {
      EXPECT_EQ(ledger.kept(), static_cast<std::uint64_t>(c.last_kept)) << c.name;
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

}  // namespace
}  // namespace revizer::client::testing
