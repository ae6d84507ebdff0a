// Calls that wait in a channel for a stream, behind a server that grants
// one at a time: a hundred thousand of them end together at their deadline,
// or together when cancelled, without holding up a later call; and the
// clients of one thread are spread over the runtime's workers.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <map>
#include <mutex>
#include <set>

#include "tests/cpp/client/channel_peers.h"
#include "tests/cpp/common/scoped_env.h"
#include "tests/peers/revizer_server_process.h"

namespace revizer::client {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 100'000;

// Outcomes of many calls, counted by text as they arrive.
struct Tally {
  std::atomic<int> ended{0};
  std::mutex mutex;
  std::map<std::string, int> texts;
  Clock::time_point last{};

  void add(const CallOutcome& outcome) {
    std::lock_guard lock(mutex);
    ++texts[outcome_text(outcome)];
    last = Clock::now();
    ++ended;
  }
  // Runs on the channel's worker.
  auto handler(Channel& channel) {
    return asio::bind_executor(channel.executor(), [this](CallOutcome outcome) { add(outcome); });
  }
};

std::string ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

UnaryCallRequest request(const std::string& trajectory, std::chrono::milliseconds timeout) {
  return {kAdjudicatesPath, {}, framed_request(trajectory), timeout};
}

class ChannelQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "all_proxy", "HTTP_PROXY", "ALL_PROXY"}) env_.unset(name);
  }
  revizer::testing::ScopedEnv env_;
};

// Ending the queued calls (at their deadlines, or cancelled) costs about
// as much per call as queueing them did: a few posts and a list step. A
// cost per call that grows with the calls still queued (each one walking
// the others) would take thousands of times more for a hundred thousand
// calls. The bound is this many times the queueing, measured in the same
// run, so a slower machine stretches both alike.
constexpr int kEndingToQueueing = 10;

// How long a test waits for what should take seconds before it calls that
// a hang.
constexpr auto kHangGuard = 120s;

TEST_F(ChannelQueue, CallsQueuedBehindOneStreamAllEndAtTheirDeadline) {
  StallingPeer peer(StallingPeer::Mode::Settings, 1);
  auto connected = connect(peer.endpoint());
  ASSERT_TRUE(connected) << connect_error(connected);
  Channel& channel = (*connected)->read_state().channel->channel();
  Tally tally;
  // One deadline for every call, fixed before the first is queued: however
  // long queueing takes (a sanitizer build takes seconds), every call ends
  // by the same deadline, before the connection's PING verdict that the
  // first timed-out call starts. Calls open on that connection when it is
  // lost would rightly fail as lost; none is.
  constexpr auto kTimeout = 2000ms;
  const auto queueing = Clock::now();
  const auto deadline = queueing + kTimeout;
  for (int i = 0; i < kCalls; ++i) {
    UnaryCallRequest queued = request("queued", kTimeout);
    queued.deadline = deadline;
    channel.async_call(std::move(queued), tally.handler(channel));
  }
  std::promise<void> queued;
  asio::post(channel.strand(), [&] { queued.set_value(); });
  queued.get_future().wait();
  const auto queued_at = Clock::now();
  ASSERT_TRUE(eventually([&] { return tally.ended == kCalls; }, kTimeout + kHangGuard)) << tally.ended << " ended";
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(tally.texts, (std::map<std::string, int>{{"1 Timeout expired", kCalls}}));
  EXPECT_GE(tally.last, deadline) << "the calls ended early";
  // Calls queued after the deadline end as they arrive.
  const auto due = std::max(deadline, queued_at);
  EXPECT_LT(tally.last - due, kEndingToQueueing * (queued_at - queueing))
      << "the calls ended late: queueing took " << ms(queued_at - queueing) << ", the last ended "
      << ms(tally.last - due) << " after they were due";
}

TEST_F(ChannelQueue, CancellingQueuedCallsLetsALaterCallThroughAtOnce) {
  peers::RevizerServerProcess server({.max_concurrent_streams = 1});
  ASSERT_TRUE(server.ok());
  auto connected = connect("http://" + server.address());
  ASSERT_TRUE(connected) << connect_error(connected);
  Channel& channel = (*connected)->read_state().channel->channel();
  Tally tally;
  std::vector<asio::cancellation_signal> signals(kCalls);
  const auto queueing = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    // The first holds the only stream and is never answered.
    channel.async_call(request(i == 0 ? "behave:never-answer" : "queued", 60s),
                       asio::bind_cancellation_slot(signals[i].slot(), tally.handler(channel)));
  }
  // Every call has reached the channel once the strand has run what was
  // posted after them: what is measured below is the cancellation's alone.
  std::promise<void> queued;
  asio::post(channel.strand(), [&] { queued.set_value(); });
  queued.get_future().wait();
  // Emitted on the strand, where the calls' slots are cleared.
  const auto cancelled_at = Clock::now();
  asio::post(channel.strand(), [&] {
    for (auto& signal : signals) signal.emit(asio::cancellation_type::terminal);
  });
  ASSERT_TRUE(eventually([&] { return tally.ended == kCalls; }, kHangGuard)) << tally.ended << " ended";
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.texts, (std::map<std::string, int>{{"1 Call cancelled", kCalls}}));
    EXPECT_LT(tally.last - cancelled_at, kEndingToQueueing * (cancelled_at - queueing))
        << "the cancellations ended late: queueing took " << ms(cancelled_at - queueing) << ", cancelling "
        << ms(tally.last - cancelled_at);
  }
  // Answered within its deadline, half the first call's: it did not wait
  // for the stream that call held until its own.
  const CallOutcome after = call_once(*connected, "after", 30s);
  EXPECT_EQ(outcome_text(after), "answered") << "the later call waited";
}

TEST_F(ChannelQueue, ClientsOfOneThreadSpreadOverTheWorkers) {
  peers::RevizerServerProcess server({.direct = true});
  ASSERT_TRUE(server.ok());
  const std::size_t workers = Runtime::shared().worker_count();
  std::set<asio::execution_context*> used;
  std::vector<Client> clients;
  for (std::size_t i = 0; i < workers; ++i) {
    auto connected = connect("http://" + server.address());
    ASSERT_TRUE(connected) << connect_error(connected);
    clients.push_back(*connected);
    used.insert(&asio::query(clients.back()->executor(), asio::execution::context));
  }
  EXPECT_EQ(used.size(), workers) << "clients made on one thread share workers";
}

}  // namespace
}  // namespace revizer::client
