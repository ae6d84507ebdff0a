// A connection whose request bytes cannot go out (the peer reads nothing,
// or keeps a flow-control window closed) is closed once the bound passes,
// whatever the peer sends meanwhile; one whose bytes move slowly is kept;
// one whose calls only wait for their answers is not looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool ended(std::future<CallOutcome>& outcome) { return ready(outcome, 0ms); }

TEST(Http2Progress, RequestHeldByAClosedWindowClosesTheConnection) {
  const struct {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> settings;
    std::size_t body;
  } cases[] = {
      {"stream window closed", {{kInitialWindowSize, 0}}, 3},
      // Stream windows wide open; the connection's 64 KiB is used up and never granted again.
      {"connection window used up", {{kInitialWindowSize, kWidestWindow}}, 100 * 1024},
  };
  for (const auto& c : cases) {
    ShortProgressBound short_bound;
    ScriptedPeer peer;
    ASSERT_TRUE(peer.complete_handshake(c.settings)) << c.name;
    const auto sent = Clock::now();
    auto outcome = peer.submit(make_call(c.body));
    // The peer reads all it is sent and answers its PINGs: only the window stays closed.
    const auto until = Clock::now() + 5s;
    while (!ended(outcome) && Clock::now() < until) {
      if (auto frame = peer.read_frame(50ms); frame && frame->type == kPing && !(frame->flags & kAck)) {
        peer.send(kPing, kAck, 0, frame->payload);
      }
    }
    ASSERT_TRUE(ended(outcome)) << c.name;
    const CallOutcome result = outcome.get();
    EXPECT_GE(Clock::now() - sent, 300ms) << c.name;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, GrpcCode::Unavailable) << c.name;
    EXPECT_EQ(result.error().message,
              "connection stalled: no request byte could be sent for 300 ms (the server keeps its flow-control "
              "window closed)")
        << c.name;
    EXPECT_FALSE(peer.usable()) << c.name;
  }
}

// Calls that wait for a window end by their deadlines and others take their
// place: looks that fall between them, when no request waits, are no
// progress. Only a request byte taken starts the count again.
TEST(Http2Progress, WindowStallCountsForTheConnectionNotTheCall) {
  ProgressWatch watch(1000ms);
  const auto start = Clock::now();
  ProgressWatch::Pings pings;
  std::uint64_t taken = 65535;
  auto look = [&](std::chrono::milliseconds at, bool held) {
    return watch.look(start + at, std::nullopt, taken, pings, [&] { return held; });
  };
  EXPECT_EQ(look(0ms, true), ProgressWatch::Verdict::None);  // the bytes taken are seen
  ASSERT_EQ(look(100ms, true), ProgressWatch::Verdict::Ping);
  pings = {.sent = 1, .answered = 1};
  EXPECT_EQ(look(200ms, true), ProgressWatch::Verdict::None);  // the count starts
  for (auto at = 300ms; at < 1200ms; at += 100ms) {
    // Every other look finds the calls gone and their successors not yet sent.
    EXPECT_EQ(look(at, at.count() % 200 == 0), ProgressWatch::Verdict::None) << at.count();
  }
  EXPECT_EQ(look(1200ms, true), ProgressWatch::Verdict::StalledWindow);
  // A byte taken starts it all again, PING included.
  ++taken;
  EXPECT_EQ(look(1300ms, true), ProgressWatch::Verdict::None);
  EXPECT_EQ(look(1400ms, true), ProgressWatch::Verdict::Ping);
}

TEST(Http2Progress, PeerThatReadsNothingIsClosedThoughItPings) {
  ShortProgressBound short_bound;
  ScriptedPeer peer;
  ASSERT_TRUE(peer.handshake_with_open_windows());
  ASSERT_TRUE(eventually([&] { return peer.on_strand([&] { return peer.connection().can_open_stream(); }); }));
  // From here on the peer reads nothing; requests fill the socket until no stream may open.
  std::vector<std::future<CallOutcome>> outcomes;
  while (outcomes.size() < 100 && peer.on_strand([&] { return peer.connection().can_open_stream(); })) {
    outcomes.push_back(peer.submit(make_call(64 * 1024)));
  }
  const auto until = Clock::now() + 5s;
  while (!ended(outcomes.back()) && Clock::now() < until) {
    peer.send(kPing, 0, 0, std::string(8, 'p'));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(ended(outcome));
    const CallOutcome result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, GrpcCode::Unavailable);
    EXPECT_EQ(result.error().message, "connection stalled: no request byte could be sent for 300 ms (the server reads nothing)");
  }
  EXPECT_FALSE(peer.usable());
}

// Request bytes that move slower than the bound allows for the whole request
// but never stop for the bound: the call is answered on the same connection.
TEST(Http2Progress, SlowProgressIsNoStall) {
  // How the peer paces the request: run after every frame it reads (or after
  // a short wait without one).
  using Pace = std::function<void(ScriptedPeer&, const std::optional<Frame>&)>;
  auto read_since_grant = std::make_shared<std::size_t>(0);
  const struct {
    const char* name;
    bool windows_open;
    std::size_t body;
    Pace pace;
  } cases[] = {
      // One 16 KiB frame read every 10 ms: each write of about 1 MiB takes
      // longer than the bound, moving some bytes all along, a frame or two at
      // a time (with the socket's default buffer, each move waited for some
      // 190 KiB to drain: half the bound, which a busy core stretched past it).
      {"a large request read slowly", true, 2 * 1024 * 1024,
       [](ScriptedPeer&, const std::optional<Frame>&) { std::this_thread::sleep_for(10ms); }},
      {"a closed stream window opened bit by bit", false, 8 * 1024,
       [](ScriptedPeer& peer, const std::optional<Frame>&) {
         std::this_thread::sleep_for(100ms);
         peer.window_update(1, 1024);
       }},
      // The connection's 64 KiB go out at once into the socket, and the peer
      // grants them again only once it has read them all, a frame every
      // 150 ms: the window stays closed for longer than the bound while
      // what it allowed is still on its way.
      {"a connection window granted once a slow link delivered it", false, 128 * 1024,
       [read_since_grant](ScriptedPeer& peer, const std::optional<Frame>& frame) {
         if (!frame || frame->type != kData) return;
         std::this_thread::sleep_for(150ms);
         *read_since_grant += frame->payload.size();
         if (*read_since_grant >= 65535) {
           peer.window_update(0, static_cast<std::uint32_t>(*read_since_grant));
           *read_since_grant = 0;
         }
       }},
  };
  for (const auto& c : cases) {
    ShortProgressBound short_bound;
    ScriptedPeer peer;
    if (c.windows_open) {
      ASSERT_TRUE(peer.handshake_with_open_windows()) << c.name;
      ASSERT_TRUE(peer.shrink_client_send_buffer(16 * 1024)) << c.name;
    } else if (c.body > 64 * 1024) {
      ASSERT_TRUE(peer.complete_handshake({{kInitialWindowSize, kWidestWindow}})) << c.name;
    } else {
      ASSERT_TRUE(peer.complete_handshake({{kInitialWindowSize, 0}})) << c.name;
    }
    const auto sent = Clock::now();
    auto outcome = peer.submit(make_call(c.body));
    bool request_ended = false;
    const auto until = Clock::now() + 10s;
    while (!request_ended && !ended(outcome) && Clock::now() < until) {
      auto frame = peer.read_frame(20ms);
      if (frame && frame->type == kPing && !(frame->flags & kAck)) peer.send(kPing, kAck, 0, frame->payload);
      request_ended = frame && frame->type == kData && (frame->flags & kEndStream);
      if (!request_ended) c.pace(peer, frame);
    }
    if (!request_ended && ended(outcome)) FAIL() << c.name << ": the call ended: " << outcome.get().error().message;
    ASSERT_TRUE(request_ended) << c.name;
    ASSERT_GT(Clock::now() - sent, 600ms) << c.name << ": the request went out too fast to show anything";
    peer.answer(1, kOkHeaders, {grpc_message("ok")}, kOkTrailers);
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << c.name;
    const CallOutcome result = outcome.get();
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, "ok") << c.name;
    EXPECT_TRUE(peer.usable()) << c.name;
  }
}

// How often thread `tid` of this process has gone to sleep (-1: unknown).
long voluntary_switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Calls whose requests have all gone out only wait for their answers:
// nothing of theirs can stall, so the connection's thread is not woken to
// look (it was, every period, while any stream was open).
TEST(Http2Progress, CallsWaitingForTheirAnswersCostNoLooks) {
  ShortProgressBound short_bound;  // a look every 30 ms while looks are due
  ScriptedPeer peer;
  ASSERT_TRUE(peer.handshake_with_open_windows());
  std::vector<std::future<CallOutcome>> outcomes;
  for (int i = 0; i < 4; ++i) outcomes.push_back(peer.submit(make_call()));
  for (int requests = 0; requests < 4;) {
    auto frame = peer.read_frame();
    ASSERT_TRUE(frame) << requests << " requests arrived";
    requests += frame->type == kData && (frame->flags & kEndStream) ? 1 : 0;
  }
  const pid_t thread = peer.on_strand([] { return ::gettid(); });
  const long before = voluntary_switches(thread);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(20 * 30ms);
  // Looked at every period, it woke some 20 times (a busy machine can only
  // make a timer wake it less often); the last write's completion, the look
  // that write armed and the question above account for a few.
  EXPECT_LE(voluntary_switches(thread) - before, 5) << "woken while the calls waited, 20 periods";
  for (std::int32_t stream = 1; stream <= 7; stream += 2) {
    peer.answer(stream, kOkHeaders, {grpc_message("ok")}, kOkTrailers);
  }
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(ready(outcome));
    const CallOutcome result = outcome.get();
    ASSERT_TRUE(result) << result.error().message;
  }
}

}  // namespace
}  // namespace revizer::client::testing
