// The connection's life as the channel drives it: the handshake, when a new
// stream may open, the change reports, and resets; against a scripted peer.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/this_coro.hpp>
#include <atomic>

#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;


// Starts the handshake on the strand; the future holds its outcome.
std::future<Status<TransportFailure>> start_handshake(ScriptedPeer& peer, asio::cancellation_slot slot = {}) {
  auto connection = peer.connection_ptr();
  return asio::co_spawn(
      peer.strand(),
      [connection]() -> asio::awaitable<Status<TransportFailure>> {
        co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
        co_return co_await connection->handshake();
      },
      asio::bind_cancellation_slot(slot, asio::use_future));
}

// Done once the server's SETTINGS have come, without a round trip more for
// its acknowledgment of ours; a GOAWAY in the same read leaves the
// connection made, and going away before any request went to it.
TEST(Http2Handshake, DoneWhenTheServerHasSpoken) {
  const std::string settings = ScriptedPeer::settings_frame({});
  const struct {
    const char* name;
    std::string then;
    bool usable;
  } cases[] = {
      {"SETTINGS", "", true},
      {"SETTINGS, then GOAWAY", frame_bytes(kGoaway, 0, 0, goaway(0)), false},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    auto handshake = start_handshake(peer);
    ASSERT_TRUE(peer.read_until(kSettings)) << c.name << ": our SETTINGS go out first";
    EXPECT_EQ(handshake.wait_for(100ms), std::future_status::timeout) << c.name;
    EXPECT_FALSE(peer.on_strand([&] { return peer.connection().can_open_stream(); })) << c.name;
    peer.write(settings + c.then);
    ASSERT_EQ(handshake.wait_for(5s), std::future_status::ready) << c.name;
    EXPECT_TRUE(handshake.get()) << c.name;
    EXPECT_EQ(peer.on_strand([&] { return peer.connection().can_open_stream(); }), c.usable) << c.name;
    // A later await completes at once.
    EXPECT_TRUE(start_handshake(peer).get()) << c.name;
  }
}

// Requests go as soon as the server's SETTINGS have come. A GOAWAY(0) that
// comes before the server acknowledged our SETTINGS turned the connection
// away before the server read anything: the calls come back as never read.
// After the acknowledgment, or with a last stream id that keeps a call,
// they come back as read (the channel counts them as sent).
TEST(Http2Handshake, CallsTurnedAwayBeforeTheServerReadComeBackUnread) {
  const struct {
    const char* name;
    bool acknowledge, keep_one;
    bool unread;
  } cases[] = {
      {"GOAWAY(0) before the acknowledgment", false, false, true},
      {"GOAWAY(0) after it", true, false, false},
      {"GOAWAY keeping a call, before the acknowledgment", false, true, false},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    HandedBack handed_back(peer);
    peer.write(ScriptedPeer::settings_frame({}) + (c.acknowledge ? frame_bytes(kSettings, kAck, 0, "") : ""));
    ASSERT_TRUE(eventually([&] { return peer.on_strand([&] { return peer.connection().can_open_stream(); }); }))
        << c.name;
    auto first = peer.submit(make_call());
    const auto first_headers = peer.read_until(kHeaders);
    ASSERT_TRUE(first_headers) << c.name << ": the request goes without the acknowledgment";
    auto second = peer.submit(make_call());
    ASSERT_TRUE(peer.read_until(kHeaders)) << c.name;
    peer.write(frame_bytes(kGoaway, 0, 0, goaway(c.keep_one ? first_headers->stream_id : 0)));
    const std::size_t turned_away = c.keep_one ? 1 : 2;
    ASSERT_TRUE(eventually([&] { return handed_back.size() == turned_away; })) << c.name;
    EXPECT_EQ(handed_back.count(c.unread ? StreamReport::Fate::Unread : StreamReport::Fate::Disowned), turned_away)
        << c.name;
  }
}

TEST(Http2Handshake, FailsWhenThePeerIsNotHttp2) {
  const struct {
    const char* name;
    std::string reply;
    const char* expected;
  } cases[] = {
      {"HTTP/1.1 reply", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "transport error: HTTP/2 protocol error"},
      {"closed", "", "transport error: connection closed by the server: End of file"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    auto handshake = start_handshake(peer);
    peer.write(c.reply);
    if (c.reply.empty()) peer.end_writes();
    ASSERT_EQ(handshake.wait_for(5s), std::future_status::ready) << c.name;
    auto outcome = handshake.get();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().text().starts_with(c.expected)) << c.name << ": " << outcome.error().text();
    EXPECT_FALSE(peer.on_strand([&] { return peer.connection().usable(); })) << c.name;
  }
}

TEST(Http2Handshake, CancelledWaitEndsWithAFailure) {
  for (const auto type : {asio::cancellation_type::terminal, asio::cancellation_type::partial}) {
    ScriptedPeer peer;
    asio::cancellation_signal signal;
    auto handshake = start_handshake(peer, signal.slot());
    EXPECT_EQ(handshake.wait_for(50ms), std::future_status::timeout);
    peer.on_strand([&] { signal.emit(type); });
    ASSERT_EQ(handshake.wait_for(5s), std::future_status::ready);
    auto outcome = handshake.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "transport error: HTTP/2 handshake cancelled");
  }
}

TEST(Http2Streams, ServerLimitAndChangeReports) {
  std::atomic<int> changes = 0;  // outlives the connection, which reports as it ends
  ScriptedPeer peer;
  peer.on_strand([&] { peer.connection().set_on_report([&](StreamReports) { ++changes; }); });
  peer.send_settings({{0x3 /* MAX_CONCURRENT_STREAMS */, 1}});
  ASSERT_TRUE(start_handshake(peer).get());
  const int after_settings = changes.load();
  EXPECT_GE(after_settings, 1);

  auto first = peer.submit(make_call());
  EXPECT_FALSE(peer.on_strand([&] { return peer.connection().can_open_stream(); })) << "the server allows one stream";
  auto headers = peer.read_until(kHeaders);
  ASSERT_TRUE(headers);
  peer.answer(headers->stream_id, kOkHeaders, {grpc_message("ok")}, kOkTrailers);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*first.get(), "ok");
  EXPECT_GT(changes.load(), after_settings) << "a closed stream frees a place";
  EXPECT_TRUE(peer.on_strand([&] { return peer.connection().can_open_stream(); }));

  // Raising the limit is reported too.
  peer.submit(make_call());
  const int before_raise = changes.load();
  peer.send_settings({{0x3, 10}});
  EXPECT_TRUE(eventually([&] { return changes.load() > before_raise; }));
  EXPECT_TRUE(peer.on_strand([&] { return peer.connection().can_open_stream(); }));

  // The end of the connection is reported, once it is no longer usable.
  const int before_end = changes.load();
  peer.close_peer();
  EXPECT_TRUE(eventually([&] { return !peer.on_strand([&] { return peer.connection().usable(); }); }));
  EXPECT_TRUE(eventually([&] { return changes.load() > before_end; }));
}

TEST(Http2Streams, ResetSendsCancelAndFreesTheStream) {
  ScriptedPeer peer;
  peer.send_settings();
  ASSERT_TRUE(start_handshake(peer).get());
  auto call = make_call();
  auto outcome = peer.submit(call);
  auto headers = peer.read_until(kHeaders);
  ASSERT_TRUE(headers);
  peer.on_strand([&] {
    call->finish(fail(grpc_status(GrpcCode::Cancelled, "Call cancelled")));
    peer.connection().reset(*call, false);
  });
  auto reset = peer.read_until(kRstStream);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->stream_id, headers->stream_id);
  EXPECT_EQ(reset->payload, std::string("\0\0\0\x08", 4)) << "CANCEL";
  EXPECT_EQ(peer.on_strand([&] { return peer.connection().open_streams(); }), 0u);
  EXPECT_EQ(outcome.get().error().message, "Call cancelled");
}

// What the connection reports of a stream, by which the channel paces
// connections. Answers: a response head that decodes, even one to a call the
// client has given up on (a working if slow server), counted once; not one
// on a stream that the server's own GOAWAY left unprocessed, and not a head
// whose block cannot be decoded or that is no valid response (the server
// failed the call it kept).
TEST(Http2Streams, ReportsWhatBecameOfEachStream) {
  using Fate = StreamReport::Fate;
  // An indexed header field far beyond both tables: no decoder can take it.
  const std::string undecodable("\xff\xff\xff\x7f", 4);
  const struct {
    const char* name;
    bool client_ends_first;  // the call's deadline passes before the head comes
    bool goaway_first;       // a GOAWAY(0) precedes the head, in the same read
    std::string block;
    bool trailers;           // the trailers follow the head
    std::vector<Fate> fates;
  } cases[] = {
      {"an answer", false, false, header_block(kOkHeaders), true, {Fate::Answered}},
      {"a late answer and its trailers", true, false, header_block(kOkHeaders), true,
       {Fate::EndedByClient, Fate::Answered}},
      {"an answer above the GOAWAY", false, true, header_block(kOkHeaders), false, {Fate::Disowned}},
      {"an undecodable head", false, false, undecodable, false, {Fate::FailedByServer}},
      // It decodes, but a response without ":status" is none: the session
      // resets the stream (PROTOCOL_ERROR).
      {"a head that is no valid response", false, false, header_block({{"content-type", "application/grpc"}}), false,
       {Fate::FailedByServer}},
      {"a late undecodable head", true, false, undecodable, false, {Fate::EndedByClient}},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    HandedBack handed_back(peer);
    ASSERT_TRUE(peer.complete_handshake()) << c.name;
    auto call = make_call();
    auto outcome = peer.submit(call);
    const auto headers = peer.read_until(kHeaders);
    ASSERT_TRUE(headers) << c.name;
    if (c.client_ends_first) {
      peer.on_strand([&] {
        call->finish(fail(grpc_status(GrpcCode::Cancelled, "Timeout expired")));
        peer.connection().reset(*call, true);
      });
      ASSERT_TRUE(peer.read_until(kRstStream)) << c.name;
    }
    // One read: the GOAWAY, when there is one, then the head (and trailers).
    peer.write((c.goaway_first ? frame_bytes(kGoaway, 0, 0, goaway(0)) : std::string()) +
               frame_bytes(kHeaders, kEndHeaders, headers->stream_id, c.block) +
               (c.trailers ? frame_bytes(kHeaders, kEndHeaders | kEndStream, headers->stream_id,
                                         header_block(kOkTrailers))
                           : std::string()));
    // Wait until the read is taken in: the call handed back, the connection
    // ended over the undecodable block, or the answer counted.
    if (c.goaway_first) {
      ASSERT_TRUE(eventually([&] { return handed_back.size() == 1; })) << c.name;
    } else if (c.fates.back() == Fate::FailedByServer && c.block != undecodable) {
      ASSERT_TRUE(ready(outcome)) << c.name;
    } else if (c.fates.back() != Fate::Answered) {
      ASSERT_TRUE(eventually([&] { return peer.on_strand([&] { return peer.connection().closed(); }); })) << c.name;
    } else {
      ASSERT_TRUE(eventually([&] { return handed_back.count(Fate::Answered) > 0; })) << c.name;
      if (!c.client_ends_first) {
        ASSERT_TRUE(ready(outcome)) << c.name;
      }
    }
    std::lock_guard lock(handed_back.mutex);
    EXPECT_EQ(handed_back.fates, c.fates) << c.name;
  }
}

// A call pays into the resend budget once: when a GOAWAY naming its stream
// (not 2^31-1) keeps it open and unanswered, or when it is answered, late or
// not; whichever comes first, never both. A second call, answered last,
// keeps the connection open for the first one's late answer.
TEST(Http2Streams, ACallPaysOnceWhenKeptOrAnswered) {
  constexpr std::int32_t kAllStreams = 0x7fffffff;
  const struct {
    const char* name;
    std::vector<std::int32_t> goaways;  // before the answers; 0 stands for the second call's stream
    bool client_ends_first;             // the first call's deadline passes after the GOAWAYs, before its head
    int kept;
  } cases[] = {
      {"answered", {}, false, 0},
      {"kept by a GOAWAY naming them, then answered", {0}, false, 2},
      {"GOAWAY(2^31-1) keeps nothing, the answers pay", {kAllStreams}, false, 0},
      {"GOAWAY(2^31-1), then one naming them", {kAllStreams, 0}, false, 2},
      {"kept, then ended by the client, then a late answer", {0}, true, 2},
      {"ended by the client, then a late answer", {}, true, 0},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    HandedBack handed_back(peer);
    ASSERT_TRUE(peer.complete_handshake()) << c.name;
    std::vector<std::shared_ptr<UnaryCall>> calls{make_call(), make_call()};
    std::vector<std::future<CallOutcome>> outcomes;
    std::vector<std::int32_t> ids;
    for (const auto& call : calls) {
      outcomes.push_back(peer.submit(call));
      const auto headers = peer.read_until(kHeaders);
      ASSERT_TRUE(headers) << c.name;
      ids.push_back(headers->stream_id);
    }
    for (const std::int32_t last : c.goaways) peer.send(kGoaway, 0, 0, goaway(last == 0 ? ids[1] : last));
    ASSERT_TRUE(eventually([&] { return handed_back.kept == c.kept; })) << c.name;
    if (c.client_ends_first) {
      peer.on_strand([&] {
        calls[0]->finish(fail(grpc_status(GrpcCode::Cancelled, "Timeout expired")));
        peer.connection().reset(*calls[0], true);
      });
      ASSERT_TRUE(peer.read_until(kRstStream)) << c.name;
    }
    for (const std::int32_t id : ids) peer.answer(id, kOkHeaders, {grpc_message("ok")}, kOkTrailers);
    ASSERT_TRUE(eventually([&] { return handed_back.count(StreamReport::Fate::Answered) == 2; })) << c.name;
    EXPECT_EQ(handed_back.kept, c.kept) << c.name;
    EXPECT_EQ(handed_back.paid, 2) << c.name;
  }
}

}  // namespace
}  // namespace revizer::client::testing
