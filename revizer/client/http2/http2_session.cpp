// The connection's HTTP/2 session: nghttp2's callbacks into it, its
// settings, and the requests it opens.
#include <algorithm>
#include <cstring>
#include <utility>
#include <nghttp2/nghttp2.h>

#include "revizer/client/http2/grpc_answer.h"
#include "revizer/client/http2/grpc_protocol.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/http2_submit_hooks.h"

namespace revizer::client {
namespace {

// Generous receive windows, so a 16 MiB answer streams without waiting for
// window updates at every 64 KiB.
constexpr std::int32_t kStreamWindow = 8 * 1024 * 1024;
constexpr std::int32_t kConnectionWindow = 64 * 1024 * 1024;

constexpr const char* kUserAgent = "tavimor-revizer-client/0.1";

nghttp2_nv header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::string_view view(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

}  // namespace

struct Http2Connection::Callbacks {
  static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

  static UnaryCall* call_of(Http2Connection& connection, std::int32_t stream_id) {
    const auto found = connection.streams_.find(stream_id);
    return found == connection.streams_.end() ? nullptr : found->second.get();
  }

  // No exception may cross nghttp2's C frames: one that escapes a callback
  // fails the session (and with it the connection) instead.
  template <class Body>
  static int guarded(void* user_data, Body&& body) noexcept {
    auto& connection = self(user_data);
    try {
      return body(connection);
    } catch (const std::exception& error) {
      connection.note_session_failure(error.what());
    } catch (...) {
      connection.note_session_failure("unknown exception");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  // Once any header of the answer has arrived the server has processed the
  // request: whatever ends the stream now, the call is not sent again.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      if (UnaryCall* call = call_of(connection, frame->hd.stream_id)) call->answer_began = true;
      return 0;
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      UnaryCall* call = call_of(connection, frame->hd.stream_id);
      if (!call) return 0;
      take_answer_header(*call, view(name, name_length), view(value, value_length));
      return 0;
    });
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t length, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      UnaryCall* call = call_of(connection, stream_id);
      if (!call) return 0;
      const bool refused = call->failure.has_value();
      take_answer_data(*call, view(data, length));
      if (call->failure && !refused) {
        // Stop the rest of a refused answer from arriving.
        nghttp2_submit_rst_stream(connection.session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
      }
      return 0;
    });
  }

  // Any frame but the server's own PING shows that it reads and works. A
  // peer that sends PINGs while it reads nothing must not pass for alive:
  // its PINGs neither count for the liveness check nor answer our PING.
  // Nor does the acknowledgment of our SETTINGS: it answers what we sent
  // before any request, and may come after the first requests.
  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user_data) noexcept {
    const bool ack = hd->flags & NGHTTP2_FLAG_ACK;
    if ((hd->type != NGHTTP2_PING || ack) && !(hd->type == NGHTTP2_SETTINGS && ack)) {
      auto& connection = self(user_data);
      ++connection.reads_;
      connection.ping_outstanding_ = false;
      if (hd->type == NGHTTP2_PING) {
        ++connection.pings_.answered;
        connection.change_pending_ = true;  // the channel may wait for it
      }
    }
    // A late answer, to a request the client gave up on before its head
    // came: a server that answers after the deadline is slow, not failing.
    // The session decodes its header block without a callback of ours; it
    // counts once the read that brought it has gone through without a
    // failure of the session (receive). Not one on a stream its GOAWAY said
    // it never took (that call went elsewhere), nor the trailers of an
    // answer counted already.
    auto& connection = self(user_data);
    if (hd->type == NGHTTP2_HEADERS && hd->stream_id <= connection.goaway_last_stream_id_) {
      if (const auto ended = connection.ended_unanswered_.find(hd->stream_id); ended != connection.ended_unanswered_.end()) {
        connection.late_answers_read_.emplace_back(*ended);
        connection.ended_unanswered_.erase(ended);
      }
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      if (frame->hd.type == NGHTTP2_SETTINGS) {
        if (frame->hd.flags & NGHTTP2_FLAG_ACK) {
          connection.settings_acknowledged_ = true;
        } else if (!connection.handshake_done_) {
          // The server speaks HTTP/2: requests may go, as with the gRPC
          // library, without waiting a round trip for its acknowledgment.
          // A GOAWAY in the same read is taken before the first request.
          connection.handshake_done_ = true;
          connection.handshake_signal_.cancel();
        }
        connection.change_pending_ = true;  // the stream limit may have risen
      } else if (frame->hd.type == NGHTTP2_GOAWAY) {
        // A later GOAWAY (a graceful shutdown sends the highest id first)
        // has the last word.
        connection.goaway_last_stream_id_ = frame->goaway.last_stream_id;
        connection.disown_ended_streams();
        connection.report_kept_streams();
        // A first GOAWAY that keeps nothing, before the server acknowledged
        // our SETTINGS or answered a call: it turned the connection away
        // before reading. (One that answered had read what it answered.)
        if (!connection.going_away_) {
          connection.goaway_before_reading_ = !connection.settings_acknowledged_ && !connection.answered_any_ &&
                                              frame->goaway.last_stream_id == 0;
        }
        connection.going_away_ = true;
        connection.change_pending_ = true;
        connection.close_if_drained();
      } else if (frame->hd.type == NGHTTP2_HEADERS) {
        UnaryCall* call = call_of(connection, frame->hd.stream_id);
        if (!call) return 0;
        // The head of an answer has been decoded (and passed the session's
        // checks of a response): an answer, unless it comes on a stream
        // that the server's GOAWAY disowned.
        if (frame->headers.cat == NGHTTP2_HCAT_RESPONSE && frame->hd.stream_id <= connection.goaway_last_stream_id_) {
          call->answered = true;
          connection.answered_any_ = true;
          StreamReport answered{StreamReport::Fate::Answered, frame->hd.stream_id};
          if (call->head_out) answered.since_head = UnaryCall::Clock::now() - call->head_out_at;
          answered.pays = !std::exchange(call->paid, true);
          connection.report(std::move(answered));
        }
        end_answer_header_block(*call);
      } else if (frame->hd.type == NGHTTP2_RST_STREAM) {
        if (UnaryCall* call = call_of(connection, frame->hd.stream_id)) call->reset_by_server = true;
      }
      return 0;
    });
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      connection.stream_closed(stream_id, error_code);
      return 0;
    });
  }

  // Why the session is about to fail (the peer broke the protocol); kept for
  // the calls the failure ends.
  static int on_error(nghttp2_session*, int, const char* message, std::size_t length, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      connection.session_error_text_.assign(message, length);
      return 0;
    });
  }

  // A GOAWAY or RST_STREAM of ours with an error code: the session ends the
  // connection or a stream over what the peer sent. The calls it ends
  // report why, not the resets and refusals that follow.
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    return guarded(user_data, [&](Http2Connection& connection) {
      if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        http2_test_hooks::maybe_fail_request_send();
        if (UnaryCall* call = call_of(connection, frame->hd.stream_id)) {
          call->head_out = true;
          call->head_out_at = UnaryCall::Clock::now();
        }
      } else if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
        if (!connection.session_failure_) connection.session_failure_ = connection.protocol_error(frame->goaway.error_code);
      } else if (frame->hd.type == NGHTTP2_RST_STREAM && frame->rst_stream.error_code != NGHTTP2_CANCEL) {
        UnaryCall* call = call_of(connection, frame->hd.stream_id);
        if (call && !call->failure) call->failure = connection.protocol_error(frame->rst_stream.error_code);
      }
      return 0;
    });
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void* user_data) noexcept {
    auto* call = static_cast<UnaryCall*>(source->ptr);
    const std::string& body = call->request.framed_message;
    const std::size_t n = std::min(length, body.size() - call->body_sent);
    std::memcpy(buffer, body.data() + call->body_sent, n);
    call->body_sent += n;
    self(user_data).request_bytes_taken_ += n;
    if (call->body_sent == body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      --self(user_data).requests_unsent_;
    }
    return static_cast<ssize_t>(n);
  }
};

bool Http2Connection::init_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &Callbacks::on_begin_frame);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_error_callback2(callbacks, &Callbacks::on_error);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Callbacks::on_frame_send);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // Closed streams are forgotten at once: nothing here needs their
  // priority, and keeping them makes every close cost more.
  nghttp2_option_set_no_closed_streams(options, 1);
  const int rv = nghttp2_session_client_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES, 1},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

void Http2Connection::submit(const std::shared_ptr<UnaryCall>& call) {
  if (!usable()) {
    call->finish(fail(close_status_ ? *close_status_ : grpc_status(GrpcCode::Unavailable, "connection is going away")));
    return;
  }
  // What is left of the call's deadline now: a call sent again (its stream
  // refused) sends less than the first time.
  const std::string timeout = grpc_timeout_text(call->time_left(UnaryCall::Clock::now()));
  std::vector<nghttp2_nv> headers;
  headers.reserve(9 + call->request.metadata.size());
  headers.push_back(header(":method", "POST"));
  headers.push_back(header(":scheme", scheme_));
  headers.push_back(header(":path", call->request.path));
  headers.push_back(header(":authority", authority_));
  headers.push_back(header("te", "trailers"));
  headers.push_back(header("content-type", "application/grpc"));
  headers.push_back(header("user-agent", kUserAgent));
  headers.push_back(header("grpc-timeout", timeout));
  for (const auto& entry : call->request.metadata) headers.push_back(header(entry.key, entry.value.view()));

  nghttp2_data_provider body{};
  body.source.ptr = call.get();
  body.read_callback = &Callbacks::read_body;
  const std::int32_t stream_id =
      http2_test_hooks::out_of_stream_ids()
          ? NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE
          : nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &body, call.get());
  if (stream_id < 0) {
    // Out of stream ids (or memory): this connection takes no more calls.
    // Nothing of a call that found no stream id was sent: it goes to the
    // next connection.
    going_away_ = true;
    if (stream_id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE && on_report_) {
      call->prepare_to_go_again();
      report({StreamReport::Fate::Unread, -1, call});
    } else {
      call->finish(fail(grpc_status(GrpcCode::Unavailable, std::string("cannot open a stream: ") + nghttp2_strerror(stream_id))));
    }
    close_if_drained();
    changed();
    return;
  }
  ++streams_opened_;
  call->stream_id = stream_id;
  call->reads_at_send = reads_;
  call->connection = weak_from_this();
  streams_.emplace(stream_id, call);
  ++requests_unsent_;
  flush();
}

}  // namespace revizer::client
