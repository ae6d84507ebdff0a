// A write that fails (the peer reset or closed the connection) ends the
// writes, not the reads: answers and a GOAWAY that arrived before it still
// count, and only the calls still open once the reads end fail, with the
// write's error.
#include <gtest/gtest.h>

#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;

// Holds the connection's only worker while it lives, so that what the peer
// sends meanwhile, and its going away, reach the client at once: the
// failure of a write under way is then taken up before the reads.
class HeldWorker {
 public:
  explicit HeldWorker(ScriptedPeer& peer) {
    std::promise<void> holding;
    auto held = holding.get_future();
    asio::post(peer.context(), [&holding, release = release_.get_future()] {
      holding.set_value();
      release.wait_for(10s);
    });
    held.wait();
  }
  ~HeldWorker() { release_.set_value(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

 private:
  std::promise<void> release_;
};

// `bytes` as DATA frames of at most the default frame size.
std::vector<std::string> in_frames(const std::string& bytes) {
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < bytes.size(); at += 16384) frames.push_back(bytes.substr(at, 16384));
  return frames;
}

std::int32_t request_stream(ScriptedPeer& peer) {
  auto headers = peer.read_until(kHeaders);
  return headers ? headers->stream_id : -1;
}

// Over TLS as over plain TCP: the TLS stream reads on after its write failed.
TEST(Http2WriteFailure, WhatArrivedBeforeIsRead) {
  for (const auto transport : {PeerTransport::Plain, PeerTransport::Tls}) {
    const char* name = transport == PeerTransport::Tls ? "TLS" : "plain";
    ScriptedPeer peer(transport);
    HandedBack handed_back(peer);
    ASSERT_TRUE(peer.handshake_with_open_windows()) << name;
    // Calls the server answers, keeps (at the GOAWAY's last stream id) and
    // leaves unprocessed (above it).
    const auto answered = make_call(), kept = make_call(), above = make_call();
    auto answered_outcome = peer.submit(answered);
    const std::int32_t answered_id = request_stream(peer);
    auto kept_outcome = peer.submit(kept);
    const std::int32_t kept_id = request_stream(peer);
    peer.submit(above);
    ASSERT_GT(request_stream(peer), kept_id) << name;
    // A request far larger than the socket's buffer: its write cannot
    // finish while the peer reads nothing.
    peer.submit(make_call(4 * 1024 * 1024));
    {
      HeldWorker held(peer);
      // An answer longer than one read of the connection (64 KiB), a
      // GOAWAY, and the peer goes.
      peer.answer(answered_id, kOkHeaders, in_frames(grpc_message(std::string(100 * 1024, 'a'))), kOkTrailers);
      peer.send(kGoaway, 0, 0, goaway(kept_id));
      peer.close_peer();
    }

    ASSERT_TRUE(ready(answered_outcome)) << name;
    const CallOutcome answer = answered_outcome.get();
    ASSERT_TRUE(answer) << name << ": " << answer.error().message;
    EXPECT_EQ(*answer, std::string(100 * 1024, 'a')) << name;
    ASSERT_TRUE(eventually([&] { return handed_back.size() == 2; })) << name << ": " << handed_back.size();
    ASSERT_TRUE(ready(kept_outcome)) << name;
    const CallOutcome lost = kept_outcome.get();
    ASSERT_FALSE(lost) << name;
    EXPECT_EQ(lost.error().code, GrpcCode::Unavailable) << name;
    EXPECT_EQ(lost.error().message, "connection lost: Broken pipe (os error 32)") << name;
    EXPECT_TRUE(peer.on_strand([&] { return peer.connection().closed(); })) << name;
    EXPECT_EQ(handed_back.count(StreamReport::Fate::Answered), 1u) << name;
    EXPECT_EQ(handed_back.count(StreamReport::Fate::FailedByServer), 1u) << name;  // the kept call lost
  }
}

// The peer stops reading but goes on sending: the connection reads until
// the bound (the progress bound) passes, then fails what is still open.
TEST(Http2WriteFailure, ReadsGoOnUntilTheBound) {
  ShortProgressBound bound;  // 300 ms
  ScriptedPeer peer;
  ASSERT_TRUE(peer.complete_handshake());
  const auto first = make_call(), second = make_call();
  auto first_outcome = peer.submit(first);
  const std::int32_t first_id = request_stream(peer);
  auto second_outcome = peer.submit(second);
  ASSERT_GT(request_stream(peer), 0);
  peer.stop_reading();
  const auto before_the_failure = std::chrono::steady_clock::now();
  auto third_outcome = peer.submit(make_call());  // its request cannot go out
  ASSERT_TRUE(eventually([&] { return !peer.usable(); }));
  EXPECT_TRUE(peer.on_strand([&] { return peer.connection().reading_out(); }));

  std::this_thread::sleep_for(100ms);
  peer.answer(first_id, kOkHeaders, {grpc_message("first")}, kOkTrailers);
  ASSERT_TRUE(ready(first_outcome));
  EXPECT_EQ(*first_outcome.get(), "first");
  for (auto* outcome : {&second_outcome, &third_outcome}) {
    ASSERT_TRUE(ready(*outcome));
    const CallOutcome result = outcome->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "connection lost: Broken pipe (os error 32)");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - before_the_failure, 300ms);
  EXPECT_FALSE(peer.on_strand([&] { return peer.connection().reading_out(); }));
}

// With no call open there is nothing to read for: the connection ends at
// once (here the acknowledgement of the server's SETTINGS cannot go out).
TEST(Http2WriteFailure, NothingOpenEndsTheConnectionAtOnce) {
  ScriptedPeer peer;
  peer.stop_reading();
  peer.send_settings();
  ASSERT_TRUE(eventually([&] { return peer.on_strand([&] { return peer.connection().closed(); }); }));
  peer.on_strand([&] {
    EXPECT_EQ(peer.connection().close_status()->message, "connection lost: Broken pipe (os error 32)");
    EXPECT_EQ(peer.connection().streams_opened(), 0u);
  });
}

}  // namespace
}  // namespace revizer::client::testing
