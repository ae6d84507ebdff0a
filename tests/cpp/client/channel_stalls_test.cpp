// Peers that stall or speak the wrong protocol, against the connection
// attempts of a channel: the first connect fails at its bound (shortened
// here through the test hook) or at once, never giving a connected client
// that cannot call; a stalled reconnect leaves every call to its own
// deadline, then backs off and recovers; cancelling a connect or dropping a
// client closes the attempt's socket at once.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/cpp/client/channel_peers.h"
#include "tests/cpp/common/scoped_env.h"
#include "tests/peers/revizer_server_process.h"
#include "tests/peers/test_certificates.h"
#include "tests/peers/tinyproxy_process.h"

namespace revizer::client {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBoundHook = "_TAVIMOR_TEST_CONNECT_TIMEOUT_MS";
constexpr const char* kBackoffHook = "_TAVIMOR_TEST_BACKOFF_BASE_MS";
// How long a test waits for what takes milliseconds (a socket closing, a
// connect ending, an attempt starting) before it calls that a hang.
constexpr auto kHangGuard = 60s;
// An attempt bound for tests where an attempt must end long before it: ten
// times the hang guard, so an attempt left running is told from a slow
// machine by a factor of ten.
constexpr const char* kUnreachedBound = "600000";

class ChannelStalls : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      env_.unset(name);
    }
  }
  revizer::testing::ScopedEnv env_;
};

// A peer that accepts and says nothing, whether the client waits for the
// HTTP/2 handshake (http) or for the TLS one (https): the connect ends at
// the attempt's bound with the reason, and leaves no socket behind. The
// peer holds every socket open, so only the client's own bound ends the
// connect; it ends before the bound in force without the hook (20 s, fifty
// times the hook's), which it would reach had the hook shortened the text
// alone.
TEST_F(ChannelStalls, SilentPeerFailsTheConnectAtTheAttemptBound) {
  env_.set(kBoundHook, "400");
  StallingPeer peer(StallingPeer::Mode::Silent);
  for (const char* scheme : {"http", "https"}) {
    const std::string endpoint = peer.endpoint(scheme);
    const auto started = Clock::now();
    auto connected = connect(endpoint);
    const auto took = Clock::now() - started;
    EXPECT_EQ(connect_error(connected), "transport setup failed: Failed to connect to '" + endpoint +
                                            "': transport error: connection attempt timed out after 400 ms");
    EXPECT_GE(took, 400ms) << scheme;
    EXPECT_LT(took, kConnectAttemptBound) << scheme;
  }
  EXPECT_TRUE(eventually([&] { return peer.ended() == peer.accepted(); }, kHangGuard)) << "an attempt's socket stayed open";
}

// Servers that answer, but not with HTTP/2: tinyproxy (HTTP/1.1) and the
// TLS port of the gRPC test server spoken to in plain text. Both fail at
// connect time, well before the bound: a connect that ran into its bound
// would say it timed out.
TEST_F(ChannelStalls, ServersThatDoNotSpeakHttp2FailTheConnect) {
  revizer::testing::TempDir dir;
  peers::TinyproxyProcess http1(dir.path());
  ASSERT_TRUE(http1.ok());
  peers::TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  peers::RevizerServerProcess tls({.tls_cert = certs.server_cert(), .tls_key = certs.server_key()});
  ASSERT_TRUE(tls.ok());
  for (const std::string& endpoint : {"http://127.0.0.1:" + std::to_string(http1.port()), "http://" + tls.address()}) {
    auto connected = connect(endpoint);
    const std::string text = connect_error(connected);
    EXPECT_EQ(text.rfind("transport setup failed: Failed to connect to '" + endpoint + "': transport error: ", 0), 0u)
        << text;
    EXPECT_EQ(text.find("timed out"), std::string::npos) << text;
  }
}

// Cancelling the tasks that await connects to a silent peer closes their
// sockets at once, long before the attempts' bound, and reports nothing.
TEST_F(ChannelStalls, CancelledConnectsCloseTheirSockets) {
  env_.set(kBoundHook, kUnreachedBound);
  StallingPeer peer(StallingPeer::Mode::Silent);
  constexpr int kConnects = 64;
  // Each worker's reactor (epoll, eventfd, timerfd) is made with its first
  // I/O object: make them all before the count.
  for (std::size_t i = 0; i < Runtime::shared().worker_count(); ++i) asio::steady_timer(Runtime::shared().next_executor());
  const std::size_t before = open_descriptors();
  std::atomic<int> reported{0};
  const std::string endpoint = peer.endpoint();  // outlives the connects, which borrow it
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < kConnects; ++i) {
    tasks.push_back(spawn_task<RevizerGrpcClient::Connected>(
        Runtime::shared().executor(), RevizerGrpcClient::connect({endpoint, "token", std::nullopt}, 7000ms),
        [&](RevizerGrpcClient::Connected) { ++reported; }));
  }
  ASSERT_TRUE(eventually([&] { return peer.accepted() == kConnects; }, kHangGuard)) << peer.accepted() << " accepted";
  EXPECT_GT(open_descriptors(), before);
  for (const auto& task : tasks) task.cancel();
  EXPECT_TRUE(eventually([&] { return peer.ended() == kConnects; }, kHangGuard)) << peer.ended() << " closed";
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }, kHangGuard))
      << open_descriptors() << " descriptors open, " << before << " before";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reported.load(), 0) << "a cancelled connect reported";
}

// A step of a task that does not listen for cancellation (as the Python
// connect's read of its settings on the interpreter thread): waits until
// `open`, which resumes the task through its own executor.
struct DeafStep {
  std::mutex mutex;
  std::function<void()> resume;
  std::promise<void> waiting;

  asio::awaitable<void> wait() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto executor = asio::get_associated_executor(*shared);
          {
            std::lock_guard lock(mutex);
            resume = [shared, executor] { asio::post(executor, [shared] { std::move(*shared)(); }); };
          }
          waiting.set_value();
        },
        asio::use_awaitable);
  }
  void open() {
    std::lock_guard lock(mutex);
    resume();
  }
};

asio::awaitable<int> connect_after(std::shared_ptr<DeafStep> step, std::string endpoint,
                                   std::shared_ptr<std::promise<void>> ended) {
  co_await step->wait();
  auto connected = co_await RevizerGrpcClient::connect({endpoint, "token", std::nullopt}, 7000ms);
  ended->set_value();
  co_return 0;
}

// A cancellation that lands before the connect has begun, while the task
// waits in a step that does not listen for it, is recorded in the task's
// cancellation state but reaches no later operation by itself: the connect
// must look at it, and not open (or at once close) its socket. The order is
// fixed: the cancellation and the resumption are posted to the task's
// strand one after the other. The peer never speaks and the attempt's bound
// is never reached here, so a connect that ends at all, and a socket that
// closes, were ended by the cancellation.
TEST_F(ChannelStalls, ACancelThatLandsBeforeTheConnectBeginsIsNotLost) {
  env_.set(kBoundHook, kUnreachedBound);
  StallingPeer peer(StallingPeer::Mode::Silent);
  const std::string endpoint = peer.endpoint();
  for (int run = 0; run < 20; ++run) {
    auto step = std::make_shared<DeafStep>();
    auto ended = std::make_shared<std::promise<void>>();
    auto connect_ended = ended->get_future();
    std::atomic<bool> reported{false};
    TaskHandle task = spawn_task<int>(Runtime::shared().executor(), connect_after(step, endpoint, ended),
                                      [&reported](int) { reported = true; });
    step->waiting.get_future().wait();
    task.cancel();
    step->open();
    ASSERT_EQ(connect_ended.wait_for(kHangGuard), std::future_status::ready) << "run " << run << ": the connect ran on";
    EXPECT_TRUE(eventually([&] { return peer.ended() == peer.accepted(); }, kHangGuard))
        << "run " << run << ": " << peer.accepted() << " accepted, " << peer.ended() << " closed";
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(reported.load()) << "run " << run << ": a cancelled task reported";
  }
}

// After a lost connection, a reconnect to a peer that accepts and says
// nothing: calls meanwhile end at their own deadlines, a short one made
// after a long one included; the failed attempt puts the channel in backoff
// (calls fail at once with its text); after the backoff a call attempts
// again. Dropping the client then closes that attempt's socket at once.
// The attempt's bound (4 s) and the backoff's first step (1.6 to 2.4 s) are
// each at least twice the deadline of a call that must not wait for them.
TEST_F(ChannelStalls, StalledReconnectLeavesCallsToTheirDeadlines) {
  env_.set(kBoundHook, "4000");
  env_.set(kBackoffHook, "2000");
  StallingPeer peer(StallingPeer::Mode::Settings);
  auto connected = connect(peer.endpoint());
  ASSERT_TRUE(connected) << connect_error(connected);
  Client client = *connected;
  peer.set_mode(StallingPeer::Mode::Silent);
  peer.drop_all();
  ASSERT_TRUE(eventually([&] { return peer.ended() == 1; }, kHangGuard));
  // The peer has closed; give the client's read loop time to see the end of
  // the stream, or the first call would go to the closed connection and
  // fail with its close instead of waiting for the new attempt.
  std::this_thread::sleep_for(200ms);

  // The long call starts the attempt, which cannot end before its bound.
  std::future<CallOutcome> long_call = std::async(std::launch::async, [&] { return call_once(client, "long", 1500ms); });
  std::this_thread::sleep_for(50ms);
  const CallOutcome short_call = call_once(client, "short", 200ms);
  EXPECT_EQ(outcome_text(short_call), "1 Timeout expired");
  EXPECT_NE(long_call.wait_for(0s), std::future_status::ready) << "a short deadline waited for a longer one";
  EXPECT_EQ(outcome_text(long_call.get()), "1 Timeout expired");
  EXPECT_EQ(peer.ended(), 1) << "a call waited for the stalled attempt to fail";
  EXPECT_EQ(peer.accepted(), 2) << "one attempt at a time";

  // The attempt fails at its bound, closing its socket; then, during the
  // backoff step, a call fails at once with its failure. Failing with it
  // (not "Timeout expired", which any failure after the deadline reads)
  // shows that the call did not wait for the step's end.
  ASSERT_TRUE(eventually([&] { return peer.ended() == 2; }, kHangGuard)) << "the attempt's socket stayed open";
  const auto failed_at = Clock::now();
  const CallOutcome during_backoff = call_once(client, "backoff", 800ms);
  EXPECT_EQ(outcome_text(during_backoff), "14 transport error: connection attempt timed out after 4 s");

  // After the step (at most 2.4 s) the next call attempts again, with a
  // bound it never reaches: only the channel's close can end it.
  env_.set(kBoundHook, kUnreachedBound);
  std::this_thread::sleep_until(failed_at + 2500ms);
  std::future<CallOutcome> waiting = std::async(std::launch::async, [&] { return call_once(client, "again", 800ms); });
  ASSERT_TRUE(eventually([&] { return peer.accepted() == 3; }, kHangGuard)) << "no new attempt after the backoff";
  client.reset();
  connected = RevizerGrpcClient::Connected(fail(RevizerClientError::transport("released")));
  // The call in flight holds the channel until its deadline ends it; the
  // channel then closes, and the attempt's socket with it.
  EXPECT_EQ(outcome_text(waiting.get()), "1 Timeout expired");
  EXPECT_TRUE(eventually([&] { return peer.ended() == 3; }, kHangGuard)) << "the attempt's socket stayed open";
}

// Through a real proxy that stops answering (tinyproxy, stopped by SIGSTOP)
// just as the channel reconnects: a call ends at its deadline, the attempt's
// bound far out of reach, and once the proxy answers again the client
// recovers by itself.
TEST_F(ChannelStalls, ProxyThatStopsAnsweringMidReconnect) {
  env_.set(kBoundHook, kUnreachedBound);
  revizer::testing::TempDir dir;
  peers::TinyproxyProcess proxy(dir.path());
  ASSERT_TRUE(proxy.ok());
  env_.unset("no_proxy");
  env_.unset("NO_PROXY");
  env_.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  peers::RevizerServerProcess server;
  ASSERT_TRUE(server.ok());
  auto connected = connect("http://" + server.address(), 5000ms);
  ASSERT_TRUE(connected) << connect_error(connected);
  const Client& client = *connected;
  ASSERT_TRUE(adjudicate(client, {event("before")}));
  ASSERT_FALSE(adjudicate(client, {event("behave:close-connection")}));

  ASSERT_EQ(kill(proxy.pid(), SIGSTOP), 0);
  const CallOutcome stalled = call_once(client, "stalled", 400ms);
  EXPECT_EQ(outcome_text(stalled), "1 Timeout expired");
  ASSERT_EQ(kill(proxy.pid(), SIGCONT), 0);

  // Recovery: after the failed attempt's backoff, a call gets through.
  bool recovered = false;
  const auto give_up = Clock::now() + kHangGuard;
  while (!recovered && Clock::now() < give_up) {
    recovered = static_cast<bool>(call_once(client, "after", 2000ms));
    if (!recovered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(recovered) << "the client did not recover";
}

}  // namespace
}  // namespace revizer::client
