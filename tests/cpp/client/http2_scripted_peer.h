#pragma once

// A server end of an HTTP/2 connection that a test scripts frame by frame:
// it reads what our client sends (blocking, with a bound) and writes the
// frames the test spells out, including ones no correct server sends. The
// client end is a connected socket pair, driven by Http2Connection on an
// io_context that runs on its own thread; plain, or TLS (PeerTls) when asked.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "revizer/client/http2/grpc_protocol.h"
#include "revizer/client/http2/http2_connection.h"
#include "tests/cpp/client/scripted_peer_tls.h"

namespace revizer::client::testing {

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::int32_t stream_id = 0;
  std::string payload;
};

inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7,
                              kWindowUpdate = 8, kContinuation = 9;
inline constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;
inline constexpr std::uint16_t kInitialWindowSize = 0x4;

// Whether the call has ended, waiting for it at most `within`.
inline bool ready(std::future<CallOutcome>& outcome, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  return outcome.wait_for(within) == std::future_status::ready;
}
inline constexpr std::uint32_t kWidestWindow = 0x7fffffff;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;
inline const HeaderFields kOkHeaders = {{":status", "200"}, {"content-type", "application/grpc"}};
inline const HeaderFields kOkTrailers = {{"grpc-status", "0"}};

// A 32-bit field as frames carry it (error codes, window increments).
inline std::string u32_bytes(std::uint32_t value) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// A GOAWAY frame's payload.
inline std::string goaway(std::int32_t last_stream_id, std::uint32_t error_code = 0) {
  return u32_bytes(static_cast<std::uint32_t>(last_stream_id)) + u32_bytes(error_code);
}

// A test bound (`variable`, in ms) for the connections started while it lives.
class ShortBound {
 public:
  ShortBound(const char* variable, const char* ms) : variable_(variable) { setenv(variable, ms, 1); }
  ~ShortBound() { unsetenv(variable_); }
  ShortBound(const ShortBound&) = delete;
  ShortBound& operator=(const ShortBound&) = delete;

 private:
  const char* variable_;
};
struct ShortPingTimeout : ShortBound {
  ShortPingTimeout() : ShortBound("_TAVIMOR_TEST_PING_TIMEOUT_MS", "300") {}
};
struct ShortProgressBound : ShortBound {
  ShortProgressBound() : ShortBound("_TAVIMOR_TEST_PROGRESS_BOUND_MS", "300") {}
};

inline std::string frame_bytes(std::uint8_t type, std::uint8_t flags, std::int32_t stream_id, std::string_view payload) {
  std::string out;
  const auto length = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>(length >> 16));
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(static_cast<std::uint32_t>(stream_id) >> shift));
  out.append(payload);
  return out;
}

// HPACK: each field as a literal without indexing, no Huffman coding.
inline void hpack_length(std::string& out, std::size_t value) {
  if (value < 127) {
    out.push_back(static_cast<char>(value));
    return;
  }
  out.push_back(static_cast<char>(127));
  value -= 127;
  while (value >= 128) {
    out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out.push_back(0);
    hpack_length(out, name.size());
    out += name;
    hpack_length(out, value.size());
    out += value;
  }
  return out;
}

// One gRPC message: the 5-byte prefix, then the bytes.
inline std::string grpc_message(std::string_view bytes) {
  std::string out(kMessagePrefixBytes, '\0');
  write_message_prefix(out.data(), static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

inline std::shared_ptr<UnaryCall> make_call(std::size_t body_bytes = 3,
                                            std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
  return std::make_shared<UnaryCall>(UnaryCallRequest{
      "/tavimor.revizer.v1.RevizerService/Adjudicates", {}, grpc_message(std::string(body_bytes, 'q')), timeout});
}

// Waits a bounded time (5 s) for `condition`.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

enum class PeerTransport { Plain, Tls };

class ScriptedPeer {
 public:
  explicit ScriptedPeer(PeerTransport transport = PeerTransport::Plain) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    peer_fd_ = fds[1];
    client_fd_ = fds[0];
    asio::ip::tcp::socket socket(context_);
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    if (transport == PeerTransport::Tls) {
      connection_ = Http2Connection::start(strand_, Transport(tls_handshake(std::move(socket))), "peer.test", "https");
    } else {
      connection_ = Http2Connection::start(strand_, Transport(std::move(socket)), "peer.test", "http");
    }
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ScriptedPeer() {
    asio::post(strand_, asio::use_future([this] { connection_->close("test over"); })).get();
    connection_.reset();
    work_.reset();
    thread_.join();
    if (peer_fd_ >= 0) ::close(peer_fd_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Runs `body` on the connection's strand and returns its result.
  template <class Body>
  auto on_strand(Body body) {
    return asio::post(strand_, asio::use_future(std::move(body))).get();
  }
  Http2Connection& connection() { return *connection_; }
  const std::shared_ptr<Http2Connection>& connection_ptr() { return connection_; }
  asio::io_context& context() { return context_; }
  const Http2Connection::Strand& strand() const { return strand_; }

  // Submits `call` with a completion that fulfils the returned future.
  std::future<CallOutcome> submit(const std::shared_ptr<UnaryCall>& call) {
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto future = promise->get_future();
    call->completion = CallCompletion([promise](CallOutcome outcome) { promise->set_value(std::move(outcome)); },
                                      context_.get_executor());
    on_strand([&] { connection_->submit(call); });
    return future;
  }

  // Writes all of `bytes`, or stops early once the client has hung up.
  void write(std::string_view bytes) {
    if (tls_) {
      write_raw(tls_->seal(bytes));
    } else {
      write_raw(bytes);
    }
  }
  void write_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(peer_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
      if (n <= 0) throw std::runtime_error("peer write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(std::uint8_t type, std::uint8_t flags, std::int32_t stream_id, std::string_view payload) {
    write(frame_bytes(type, flags, stream_id, payload));
  }
  using Settings = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
  static std::string settings_frame(const Settings& entries) {
    std::string payload;
    for (const auto& [id, value] : entries) {
      payload.push_back(static_cast<char>(id >> 8));
      payload.push_back(static_cast<char>(id));
      payload += u32_bytes(value);
    }
    return frame_bytes(kSettings, 0, 0, payload);
  }
  // The server's SETTINGS; the first time, followed by the acknowledgment
  // of the client's, as a server that has read the client's preface sends.
  void send_settings(const Settings& entries = {}) { write(settings_and_ack(entries)); }
  std::string settings_and_ack(const Settings& entries) {
    std::string bytes = settings_frame(entries);
    if (!acknowledged_client_settings_) bytes += frame_bytes(kSettings, kAck, 0, "");
    acknowledged_client_settings_ = true;
    return bytes;
  }
  // Sends the server's SETTINGS (and `then`, in the same write) and waits
  // (boundedly) until the client has taken them.
  bool complete_handshake(const Settings& entries = {}, std::string_view then = {}) {
    write(settings_and_ack(entries) + std::string(then));
    return eventually([this] { return on_strand([this] { return connection_->can_open_stream(); }); });
  }
  void window_update(std::int32_t stream_id, std::uint32_t increment) {
    send(kWindowUpdate, 0, stream_id, u32_bytes(increment));
  }
  // The handshake, with every flow-control window wide open when it is
  // done: only the socket holds request bytes back.
  bool handshake_with_open_windows() {
    return complete_handshake({{kInitialWindowSize, kWidestWindow}},
                              frame_bytes(kWindowUpdate, 0, 0, u32_bytes(kWidestWindow - 65535)));
  }
  bool usable() {
    return on_strand([this] { return connection_->usable(); });
  }
  void send_headers(std::int32_t stream_id, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream) {
    send(kHeaders, static_cast<std::uint8_t>(kEndHeaders | (end_stream ? kEndStream : 0)), stream_id,
         header_block(fields));
  }
  // A whole answer: response headers, the data frames, trailers.
  void answer(std::int32_t stream_id, const std::vector<std::pair<std::string, std::string>>& headers,
              const std::vector<std::string>& data, const std::vector<std::pair<std::string, std::string>>& trailers) {
    send_headers(stream_id, headers, false);
    for (const auto& bytes : data) send(kData, 0, stream_id, bytes);
    send_headers(stream_id, trailers, true);
  }

  // The next frame from the client (after its preface), or nothing within `wait`.
  std::optional<Frame> read_frame(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    if (!preface_read_) {
      if (!read_exactly(24, wait)) return std::nullopt;
      preface_read_ = true;
      buffer_.erase(0, 24);
    }
    if (!read_exactly(9, wait)) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data());
    const std::size_t length = (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | p[2];
    if (!read_exactly(9 + length, wait)) return std::nullopt;
    p = reinterpret_cast<const unsigned char*>(buffer_.data());
    Frame frame{p[3], p[4],
                static_cast<std::int32_t>(((std::uint32_t{p[5]} << 24) | (std::uint32_t{p[6]} << 16) |
                                           (std::uint32_t{p[7]} << 8) | p[8]) & 0x7fffffff),
                buffer_.substr(9, length)};
    buffer_.erase(0, 9 + length);
    return frame;
  }
  // Reads frames until one of `type` arrives (or nothing more within `wait`).
  std::optional<Frame> read_until(std::uint8_t type, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    while (auto frame = read_frame(wait)) {
      if (frame->type == type) return frame;
    }
    return std::nullopt;
  }

  // Shrinks the client socket's send buffer: a peer that reads slowly then
  // lets the client's writes move a frame or two at a time, instead of once
  // per buffer drained (some 190 KiB by default).
  bool shrink_client_send_buffer(int bytes) {
    return setsockopt(client_fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
  }
  // The peer's end goes away with a TCP-style reset where possible.
  void close_peer() {
    ::close(peer_fd_);
    peer_fd_ = -1;
  }
  // The peer ends its side cleanly: the client reads the end of the stream.
  void end_writes() { ::shutdown(peer_fd_, SHUT_WR); }
  // The peer reads nothing more: the client's writes fail (EPIPE), while
  // what the peer still sends arrives.
  void stop_reading() { ::shutdown(peer_fd_, SHUT_RD); }

 private:
  bool read_exactly(std::size_t wanted, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char chunk[16384];
    while (buffer_.size() < wanted) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{peer_fd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::read(peer_fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      if (tls_) {
        buffer_ += tls_->open(bytes);
      } else {
        buffer_ += bytes;
      }
    }
    return true;
  }

  // The client's handshake, run here while a thread runs the peer's.
  std::unique_ptr<Transport::TlsStream> tls_handshake(asio::ip::tcp::socket socket) {
    tls_ = std::make_unique<PeerTls>();
    auto stream = std::make_unique<Transport::TlsStream>(std::move(socket), client_tls_);
    std::thread peer([this] {
      char chunk[16384];
      while (!tls_->handshake_done()) {
        pollfd fd{peer_fd_, POLLIN, 0};
        if (::poll(&fd, 1, 5000) <= 0) return;
        const ssize_t n = ::read(peer_fd_, chunk, sizeof chunk);
        if (n <= 0) return;
        write_raw(tls_->handshake({chunk, static_cast<std::size_t>(n)}));
      }
    });
    asio::error_code ec;
    stream->handshake(asio::ssl::stream_base::client, ec);
    peer.join();
    if (ec || !tls_->handshake_done()) throw std::runtime_error("TLS handshake with the scripted peer failed");
    return stream;
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
  Http2Connection::Strand strand_ = asio::make_strand(context_.get_executor());
  std::shared_ptr<Http2Connection> connection_;
  int peer_fd_ = -1;
  int client_fd_ = -1;  // owned by the connection's socket
  asio::ssl::context client_tls_ = PeerTls::client_context();
  std::unique_ptr<PeerTls> tls_;
  std::string buffer_;
  bool preface_read_ = false;
  bool acknowledged_client_settings_ = false;
  std::thread thread_;
};

// What the connection reports of its streams, as the channel would take it:
// every fate in order, and the calls handed back.
struct HandedBack {
  std::mutex mutex;
  std::vector<StreamReport::Fate> fates;  // how streams ended (not Kept, which is no end)
  std::vector<std::shared_ptr<UnaryCall>> calls;
  std::atomic<int> reports = 0;  // calls of the callback, empty ones included
  std::atomic<int> kept = 0;     // Kept reports
  std::atomic<int> paid = 0;     // reports that pay into the resend budget

  explicit HandedBack(ScriptedPeer& peer) : peer_(peer) {
    peer.on_strand([&] {
      peer.connection().set_on_report([this](StreamReports reports_now) {
        std::lock_guard lock(mutex);
        ++reports;
        for (auto& report : reports_now) {
          paid += report.pays;
          if (report.fate == StreamReport::Fate::Kept) {
            ++kept;
            continue;
          }
          fates.push_back(report.fate);
          if (report.call) calls.push_back(std::move(report.call));
        }
      });
    });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::size_t count(StreamReport::Fate fate) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(fates.begin(), fates.end(), fate));
  }
  // The connection, which ends after this, reports to nobody then.
  ~HandedBack() {
    peer_.on_strand([&] { peer_.connection().set_on_report(nullptr); });
  }

 private:
  ScriptedPeer& peer_;
};

}  // namespace revizer::client::testing
