// The C++ side of the test peers: the gRPC C++ library's server of
// RevizerService started as a child process, the relay that reads request
// headers as sent, the test certificates and the TLS server without HTTP/2.
// (The behaviours themselves are held to the grpcio server's by pytest.)
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <fstream>
#include <regex>
#include <sstream>

#include "tavimor/revizer/v1/revizer.grpc.pb.h"
#include "tests/peers/h2_relay.h"
#include "tests/peers/openssl_tls_server.h"
#include "tests/peers/revizer_server_process.h"
#include "tests/peers/test_certificates.h"

namespace revizer::peers {
namespace {

namespace v1 = tavimor::revizer::v1;

// Builds a request of `events` events on one trajectory, with ids "evt-0", "evt-1" and so on, so
// answers can be matched back by id. The tests pass trajectory ids such as
// "behave:close-connection" to steer the test server.
v1::AdjudicatesRequest request_of(const std::string& trajectory_id, int events = 1) {
  v1::AdjudicatesRequest request;
  for (int i = 0; i < events; ++i) {
    v1::Event* event = request.add_events();
    event->set_event_id("evt-" + std::to_string(i));
    event->set_trajectory_id(trajectory_id);
    event->set_event_type("action");
    event->set_event_name("tool_call");
  }
  return request;
}

// Makes one unary Adjudicates call on a fresh stub, with a deadline of now plus `timeout`. The
// authorization header is added only when it is non-empty, so the default "" sends none.
grpc::Status call(const std::shared_ptr<grpc::Channel>& channel, const v1::AdjudicatesRequest& request,
                  v1::AdjudicatesResponse& response, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                  const std::string& authorization = "") {
  // A gRPC ClientContext serves a single call, so each call gets its own.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  if (!authorization.empty()) context.AddMetadata("authorization", authorization);
  return v1::RevizerService::NewStub(channel)->Adjudicates(&context, request, &response);
}

// A plaintext channel to the numeric loopback address.
std::shared_ptr<grpc::Channel> plain_channel(std::uint16_t port) {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
}

// Returns the whole file as text. A file that cannot be opened gives an empty string, which the
// certificate check below then fails on.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when a TCP connect to the loopback port succeeds. The error is reported through `ec` rather
// than thrown, so a refused connection just gives false.
bool accepts(std::uint16_t port) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  asio::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

TEST(RevizerTestServer, AnswersEveryEventThroughTheGeneratedStubAndStopsWithItsOwner) {
  // The port is kept outside the block so it can still be probed after the server object is
  // destroyed at the block's end.
  std::uint16_t port = 0;
  {
    RevizerServerProcess server;
    ASSERT_TRUE(server.ok()) << "revizer_test_server did not start";
    port = server.port();
    v1::AdjudicatesResponse response;
    // Three events in one request. Each answer should carry its event's id in order, an "Allow"
    // decision, and a reason built from the event type and name.
    const grpc::Status status = call(plain_channel(port), request_of("plain", 3), response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(response.events_size(), 3);
    for (int i = 0; i < 3; ++i) {
      const v1::Event& answer = response.events(i);
      EXPECT_EQ(answer.event_id(), "evt-" + std::to_string(i));
      EXPECT_EQ(answer.event_name(), "adjudicated");
      EXPECT_EQ(answer.payload().fields().at("decision").string_value(), "Allow");
      EXPECT_EQ(answer.payload().fields().at("reason").string_value(), "action/tool_call");
    }
  }
  // The owner is gone by now, so a successful connect means the child process still listens.
  EXPECT_FALSE(accepts(port)) << "the server outlived its owner";
}

TEST(RevizerTestServer, DropsTheConnectionMidCallAndServesTheNextOne) {
  RevizerServerProcess server;
  ASSERT_TRUE(server.ok());
  auto channel = plain_channel(server.port());
  v1::AdjudicatesResponse response;
  // The default server drops the connection mid-call for this trajectory id, which the client sees
  // as UNAVAILABLE.
  EXPECT_EQ(call(channel, request_of("behave:close-connection"), response).error_code(), grpc::StatusCode::UNAVAILABLE);
  // The gRPC library hands the failed call back before its channel has let
  // the dropped connection go, and may still put a call made at once on it
  // ("Socket closed"): the next call waits until the channel is off it.
  ASSERT_TRUE(channel->GetState(false) != GRPC_CHANNEL_READY ||
              channel->WaitForStateChange(GRPC_CHANNEL_READY, std::chrono::system_clock::now() + std::chrono::seconds(5)))
      << "the channel still holds the dropped connection";
  // The same channel must then serve a new call, on a new connection.
  const grpc::Status again = call(channel, request_of("again"), response);
  EXPECT_TRUE(again.ok()) << again.error_code() << ": " << again.error_message();

  // With `.direct = true` the same trajectory id is not answered by a drop; the call fails with
  // FAILED_PRECONDITION instead.
  RevizerServerProcess direct({.direct = true});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(call(plain_channel(direct.port()), request_of("behave:close-connection"), response).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST(H2Relay, KeepsEveryRequestsHeadersAsTheClientSentThem) {
  RevizerServerProcess server({.direct = true});
  ASSERT_TRUE(server.ok());
  // The relay forwards to the direct server and records each request's headers; clients dial the
  // relay's own port.
  H2Relay relay(server.port());
  auto channel = plain_channel(relay.port());
  v1::AdjudicatesResponse response;
  // Both calls share one channel and so one HTTP/2 connection. The second header block is
  // therefore encoded against the first's HPACK state, and it goes on a later stream.
  ASSERT_TRUE(call(channel, request_of("one"), response, std::chrono::milliseconds(250), "Bearer t1").ok());
  ASSERT_TRUE(call(channel, request_of("two"), response, std::chrono::seconds(7), "Bearer t2").ok());

  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header_values(requests[0].headers, ":path"),
            std::vector<std::string>{"/tavimor.revizer.v1.RevizerService/Adjudicates"});
  EXPECT_EQ(header_values(requests[0].headers, "authorization"), std::vector<std::string>{"Bearer t1"});
  // The second request's values come out of the HPACK dynamic table.
  EXPECT_EQ(header_values(requests[1].headers, "authorization"), std::vector<std::string>{"Bearer t2"});
  EXPECT_EQ(header_values(requests[1].headers, "content-type"), std::vector<std::string>{"application/grpc"});
  // On one connection, client-opened stream ids only increase.
  EXPECT_GT(requests[1].stream_id, requests[0].stream_id);
  const auto timeout = header_values(requests[0].headers, "grpc-timeout");
  ASSERT_EQ(timeout.size(), 1u);
  // The value depends on the time left when the call is sent, so only its form is checked: up to
  // eight digits and a unit letter (hours, minutes, seconds, milli-, micro- or nanoseconds).
  EXPECT_TRUE(std::regex_match(timeout[0], std::regex("[0-9]{1,8}[HMSmun]"))) << timeout[0];
}

// Frames as a client writes them, for the reader's framing cases.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  // Writes the nine-byte HTTP/2 frame header and then the payload: a 24-bit big-endian length, the
  // type, the flags and a 32-bit big-endian stream id. For example, frame(0x4, 0, 0, "") is the
  // nine bytes 00 00 00 04 00 00 00 00 00, an empty SETTINGS frame.
  std::string out;
  for (int shift : {16, 8, 0}) out.push_back(static_cast<char>(payload.size() >> shift));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(stream >> shift));
  return out + payload;
}

// HPACK-encodes the headers with a fresh deflater whose table size is 4096. The block is thus what
// a connection's first request would carry.
std::string deflate(const HeaderList& headers) {
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : headers) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  // The buffer is sized by the worst-case bound, then trimmed to the bytes actually written.
  std::string block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
  const auto size = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<std::uint8_t*>(block.data()), block.size(),
                                          nva.data(), nva.size());
  nghttp2_hd_deflate_del(deflater);
  block.resize(static_cast<std::size_t>(size));
  return block;
}

TEST(H2RequestReader, ReadsHeaderBlocksHoweverTheyAreFramed) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const HeaderList headers = {{":method", "POST"}, {":path", "/x"}, {"grpc-timeout", "250000u"}};
  const std::string block = deflate(headers);
  // An empty SETTINGS frame, as a client sends right after the preface.
  const std::string settings = frame(0x4, 0, 0, "");
  // The block is split in two so that one case can carry it over HEADERS and CONTINUATION frames.
  const std::string half = block.substr(0, block.size() / 2), rest = block.substr(block.size() / 2);
  // Flags: 0x4 ends the headers, 0x1 ends the stream, 0x8 marks padding and 0x20 priority. The
  // padded payload opens with a pad length of 3 and the five priority bytes, and ends with the
  // three pad bytes "pad".
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one HEADERS frame", frame(0x1, 0x4 | 0x1, 1, block)},
      {"HEADERS and CONTINUATION", frame(0x1, 0x1, 1, half) + frame(0x9, 0x4, 1, rest)},
      {"padded, with priority", frame(0x1, 0x4 | 0x8 | 0x20, 1, std::string("\x03\0\0\0\0\x10", 6) + block + "pad")},
  };
  // Each case is fed once whole and once a byte at a time. The reader must keep partial frames
  // between feeds and yield exactly one request either way.
  for (const auto& c : cases) {
    const std::string stream = preface + settings + c.bytes;
    H2RequestReader whole;
    const auto at_once = whole.feed(stream);
    ASSERT_EQ(at_once.size(), 1u) << c.name;
    EXPECT_EQ(at_once[0].headers, headers) << c.name;
    EXPECT_EQ(at_once[0].stream_id, 1u) << c.name;

    H2RequestReader bytewise;
    std::vector<RequestHeaders> seen;
    for (char byte : stream) {
      for (auto& r : bytewise.feed(std::string(1, byte))) seen.push_back(std::move(r));
    }
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].headers, headers) << c.name;
  }

  // A stream that does not open with the client preface yields no requests and leaves the reader
  // in its gave-up state.
  H2RequestReader tls;
  EXPECT_TRUE(tls.feed(std::string_view("\x16\x03\x01\x02\x00\x01", 6)).empty());
  EXPECT_TRUE(tls.gave_up());
}

TEST(TestCertificates, TrustedServerCertificateOnlyForItsOwnHost) {
  // Three servers: one certified for localhost by the test CA, one for another host, and one
  // self-signed. Only the first should be trusted.
  TestCertificates certs;
  ASSERT_TRUE(certs.ok()) << "make_test_certs.sh failed in " << certs.dir();
  const std::string ca = read_file(certs.ca());
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);

  const struct {
    std::string cert, key;
    bool trusted;
  } servers[] = {
      {certs.server_cert(), certs.server_key(), true},
      {certs.wrong_host_cert(), certs.wrong_host_key(), false},
      {certs.self_signed_cert(), certs.self_signed_key(), false},
  };
  for (const auto& s : servers) {
    RevizerServerProcess server({.tls_cert = s.cert, .tls_key = s.key});
    ASSERT_TRUE(server.ok()) << s.cert;
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = ca;
    // The address stays numeric (resolving "localhost" through c-ares leaks
    // a few bytes that LeakSanitizer reports); the name checked is localhost.
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride("localhost");
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.port()),
                                             grpc::SslCredentials(options), arguments);
    v1::AdjudicatesResponse response;
    // A refused handshake shows up only as a non-OK status, so only ok() is compared with the
    // expectation.
    const grpc::Status status = call(channel, request_of("tls"), response, std::chrono::seconds(3));
    EXPECT_EQ(status.ok(), s.trusted) << s.cert << ": " << status.error_message();
  }
}

// The outcome of a TLS handshake that offers only "h2", and what was selected.
struct Handshake {
  // `completed` is true only when SSL_connect returned 1. `alpn` stays empty when the server
  // selected no protocol.
  bool completed = false;
  std::string alpn;
};

// A raw OpenSSL client over an asio socket, outside gRPC, so the selected ALPN protocol can be
// read directly. It verifies the peer against the CA for the name localhost. connect() throws if
// the port refuses.
Handshake handshake_offering_h2(std::uint16_t port, const std::string& ca) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Declared after `socket` so that, in reverse order of destruction, `ssl` and `ctx` are freed
  // before the socket closes the descriptor they use.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  // The ALPN wire format prefixes each protocol with its length, so these three bytes are the
  // single protocol "h2".
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl.get(), kH2, sizeof kH2);
  SSL_set_tlsext_host_name(ssl.get(), "localhost");
  SSL_set1_host(ssl.get(), "localhost");
  SSL_set_fd(ssl.get(), socket.native_handle());
  Handshake outcome;
  outcome.completed = SSL_connect(ssl.get()) == 1;
  const unsigned char* selected = nullptr;
  unsigned length = 0;
  // `selected` stays null when nothing was negotiated.
  SSL_get0_alpn_selected(ssl.get(), &selected, &length);
  if (selected) outcome.alpn.assign(reinterpret_cast<const char*>(selected), length);
  return outcome;
}

TEST(OpensslTlsServer, NeverSelectsH2) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  // Without ALPN of its own the handshake completes and selects nothing ...
  OpensslTlsServer silent(certs.server_cert(), certs.server_key());
  ASSERT_TRUE(silent.ok()) << "openssl s_server did not start";
  // This server is configured with no ALPN protocols.
  const Handshake plain = handshake_offering_h2(silent.port(), certs.ca());
  EXPECT_TRUE(plain.completed);
  EXPECT_EQ(plain.alpn, "");
  // ... with "http/1.1" only it refuses a client that offers nothing else.
  OpensslTlsServer http1(certs.server_cert(), certs.server_key(), "http/1.1");
  ASSERT_TRUE(http1.ok());
  // Offering only "h2" to a server that accepts only "http/1.1" makes the handshake fail.
  EXPECT_FALSE(handshake_offering_h2(http1.port(), certs.ca()).completed);
}

}  // namespace
}  // namespace revizer::peers
