// Connecting against real peers: TLS with certificates made here by the
// openssl command (trusted through SSL_CERT_FILE; untrusted, wrong host, no
// "h2"), tinyproxy as a real CONNECT proxy, the scripted proxy's refusals,
// a server that drops the connection or restarts, and the connect errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cpp/client/client_fixture.h"
#include "tests/cpp/common/scoped_env.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/revizer_server_process.h"
#include "tests/peers/scripted_proxy.h"
#include "tests/peers/tinyproxy_process.h"

namespace revizer::client {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using peers::PeerProcess;
using peers::RevizerServerOptions;
using peers::RevizerServerProcess;
using peers::run_command;

// A test CA, a server certificate from it for localhost and 127.0.0.1, one
// for another name, and a self-signed one nobody trusts.
class Certificates {
 public:
  // Each openssl command runs only if the previous one succeeded, so the first failure skips the
  // rest and leaves ok_ false. The CA is made first because issue() signs with ca.pem and ca.key.
  // The untrusted certificate is self-signed but carries the same names as the server one, so only
  // its trust differs.
  explicit Certificates(std::string dir) : dir_(std::move(dir)) {
    ok_ = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Revizer Test CA", "-keyout",
                   path("ca.key"), "-out", path("ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign"}) &&
          issue("server", "DNS:localhost,IP:127.0.0.1") && issue("wrong", "DNS:wrong.example") &&
          openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout",
                   path("untrusted.key"), "-out", path("untrusted.pem"), "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  }
  // Tests assert this before using any path, because a failed step leaves the later files
  // unwritten.
  bool ok() const { return ok_; }
  // Plain joining with "/". The names used are the stems above (ca, server, wrong, untrusted) plus
  // their extensions.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  // Puts "openssl" in front as the program name and counts only exit status 0 as success. The
  // vector is taken by value, so the insert leaves the caller's list as it was.
  static bool openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return run_command(args) == 0;
  }
  // Writes the subjectAltName extension file, makes a key and a CSR, then signs the CSR with the
  // test CA. -CAcreateserial creates the serial file the first time a certificate is signed.
  // Returns false at the first command that fails.
  bool issue(const std::string& name, const std::string& names) {
    std::ofstream(path(name + ".ext")) << "subjectAltName=" << names << "\n";
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", path(name + ".key"), "-out",
                    path(name + ".csr")}) &&
           openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-days", "2", "-extfile", path(name + ".ext"), "-out", path(name + ".pem")});
  }
  std::string dir_;
  bool ok_ = false;
};

// The directory and certificates are made once for the whole suite; every test reads them through
// the static pointers.
class ConnectPeer : public ::testing::Test {
 protected:
  // The directory must exist before Certificates writes into it, hence this order. The constructor
  // does not throw when a command fails; each test checks ok() itself.
  static void SetUpTestSuite() {
    dir_ = new revizer::testing::TempDir();
    certificates_ = new Certificates(dir_->path());
  }
  static inline revizer::testing::TempDir* dir_ = nullptr;
  static inline Certificates* certificates_ = nullptr;
};

// Polls with a blocking connect every 20 ms until one succeeds or the patience runs out. At least
// one attempt is made even with zero patience. Each try uses a new socket, which closes when its
// loop iteration ends.
bool accepts_connections(std::uint16_t port, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  asio::io_context io;
  for (;;) {
    asio::ip::tcp::socket probe(io);
    asio::error_code ec;
    probe.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Gives a comparable string on success as well, so a test that expected an error prints
// "<connected>" and never calls error() on a success.
std::string error_text(const RevizerGrpcClient::Connected& connected) {
  return connected ? "<connected>" : text_of(connected.error());
}

// Both host names must pass verification: the server certificate names DNS:localhost and
// IP:127.0.0.1.
TEST_F(ConnectPeer, TlsWithTheTestCaTrustedThroughSslCertFile) {
  ASSERT_TRUE(certificates_->ok());
  revizer::testing::ScopedEnv trust;
  // Points trust at the test CA, so certificates it signed verify and the self-signed one does
  // not.
  trust.set("SSL_CERT_FILE", certificates_->path("ca.pem"));
  RevizerServerProcess server({.tls_cert = certificates_->path("server.pem"), .tls_key = certificates_->path("server.key")});
  ASSERT_TRUE(server.ok());
  // A separate client per host name, each of which must complete a call through the TLS channel.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto client = connect(std::string("https://") + host + ":" + std::to_string(server.port()));
    ASSERT_TRUE(client) << error_text(client);
    auto answers = adjudicate(*client, {event("tls")});
    ASSERT_TRUE(answers) << text_of(answers.error());
    EXPECT_EQ(answers->size(), 1u);
  }
}

TEST_F(ConnectPeer, TlsRefusals) {
  ASSERT_TRUE(certificates_->ok());
  revizer::testing::ScopedEnv trust;
  trust.set("SSL_CERT_FILE", certificates_->path("ca.pem"));
  // Checks that the connect failed and returns its text. The second refused() call in each failure
  // message runs only when the check fails, because gtest evaluates streamed messages only then.
  const auto refused = [](const std::string& endpoint) {
    auto client = connect(endpoint);
    EXPECT_FALSE(client) << endpoint;
    return error_text(client);
  };
  const std::string prefix = "transport setup failed: Failed to connect to '";
  {
    RevizerServerProcess untrusted({.tls_cert = certificates_->path("untrusted.pem"), .tls_key = certificates_->path("untrusted.key")});
    ASSERT_TRUE(untrusted.ok());
    const std::string endpoint = "https://localhost:" + std::to_string(untrusted.port());
    // rfind(x, 0) == 0 is a prefix test: the text must start with this, and whatever the TLS
    // library appends after it may vary.
    EXPECT_EQ(refused(endpoint).rfind(prefix + endpoint + "': transport error: tls handshake error: invalid peer certificate", 0), 0u)
        << refused(endpoint);
  }
  {
    // This certificate is signed by the trusted CA but names only wrong.example, so the host
    // mismatch must give the same "invalid peer certificate" text as an untrusted chain.
    RevizerServerProcess wrong({.tls_cert = certificates_->path("wrong.pem"), .tls_key = certificates_->path("wrong.key")});
    ASSERT_TRUE(wrong.ok());
    const std::string endpoint = "https://localhost:" + std::to_string(wrong.port());
    EXPECT_EQ(refused(endpoint).rfind(prefix + endpoint + "': transport error: tls handshake error: invalid peer certificate", 0), 0u)
        << refused(endpoint);
  }
}

TEST_F(ConnectPeer, ServerThatDoesNotSelectH2) {
  ASSERT_TRUE(certificates_->ok());
  revizer::testing::ScopedEnv trust;
  trust.set("SSL_CERT_FILE", certificates_->path("ca.pem"));
  // openssl s_server: without ALPN it completes the handshake selecting
  // nothing; offered only "http/1.1" it ends the handshake with an alert.
  for (const bool http1_only : {false, true}) {
    // Finds a free port by binding port 0 and closing the acceptor, so that s_server can then bind
    // that port.
    asio::io_context probe;
    asio::ip::tcp::acceptor free_port(probe, {asio::ip::address_v4::loopback(), 0});
    const std::uint16_t port = free_port.local_endpoint().port();
    free_port.close();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", certificates_->path("server.pem"), "-key", certificates_->path("server.key")};
    if (http1_only) argv.insert(argv.end(), {"-alpn", "http/1.1"});
    PeerProcess server(argv);
    // s_server prints a line once it is set up; up to 10 s is allowed for it.
    ASSERT_TRUE(server.read_line(10s).has_value());  // "ACCEPT"
    // s_server can say so a moment before it listens; a probe that connects
    // and leaves costs it one failed handshake, after which it accepts again.
    ASSERT_TRUE(accepts_connections(port, 10s)) << "openssl s_server did not listen on " << port;
    const std::string endpoint = "https://localhost:" + std::to_string(port);
    auto client = connect(endpoint);
    ASSERT_FALSE(client);
    const std::string prefix = "transport setup failed: Failed to connect to '" + endpoint + "': transport error: ";
    if (http1_only) {
      EXPECT_EQ(text_of(client.error()).rfind(prefix + "tls handshake error: ", 0), 0u) << text_of(client.error());
    } else {
      // Without ALPN the handshake completes, so the client itself rejects the session with this
      // exact text.
      EXPECT_EQ(text_of(client.error()), prefix + "the server did not select the h2 protocol by ALPN");
    }
  }
}

TEST_F(ConnectPeer, CallsThroughTinyproxyPlainAndTls) {
  ASSERT_TRUE(certificates_->ok());
  revizer::testing::TempDir dir;
  peers::TinyproxyProcess proxy(dir.path());
  revizer::testing::ScopedEnv clean;
  // Other proxy variables are cleared so that an inherited no_proxy or all_proxy cannot bypass or
  // redirect the proxy under test.
  for (const char* name : {"no_proxy", "NO_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) clean.unset(name);
  ASSERT_TRUE(proxy.ok());
  revizer::testing::ScopedEnv trust;
  trust.set("SSL_CERT_FILE", certificates_->path("ca.pem"));
  revizer::testing::ScopedEnv http_proxy;
  // The http_proxy value carries no scheme while the https_proxy value does; both point at the
  // same proxy.
  http_proxy.set("http_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
  revizer::testing::ScopedEnv https_proxy;
  https_proxy.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  RevizerServerProcess plain;
  RevizerServerProcess tls({.tls_cert = certificates_->path("server.pem"), .tls_key = certificates_->path("server.key")});
  ASSERT_TRUE(plain.ok() && tls.ok());
  // The plain and TLS endpoints are tried in turn; each must connect and answer a call.
  for (const std::string& endpoint : {"http://" + plain.address(), "https://localhost:" + std::to_string(tls.port())}) {
    auto client = connect(endpoint);
    ASSERT_TRUE(client) << endpoint << ": " << error_text(client);
    auto answers = adjudicate(*client, {event("proxied")});
    ASSERT_TRUE(answers) << endpoint << ": " << text_of(answers.error());
  }
}

TEST_F(ConnectPeer, ProxyRefusalsReachTheCallerWithTheProxyTexts) {
  revizer::testing::ScopedEnv clean;
  for (const char* name : {"no_proxy", "NO_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) clean.unset(name);
  // The scripted proxy answers every CONNECT with a 407 and then closes.
  peers::ScriptedProxy proxy("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
                             peers::ScriptedProxy::Then::Close);
  revizer::testing::ScopedEnv http_proxy;
  http_proxy.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  auto client = connect("http://127.0.0.1:9");
  ASSERT_FALSE(client);
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  // The expected text carries the proxy's address, the CONNECT target and the proxy's status line,
  // but not its headers.
  EXPECT_EQ(text_of(client.error()),
            "transport setup failed: Failed to connect to 'http://127.0.0.1:9': transport error: proxy " + at +
                " refused CONNECT to 127.0.0.1:9: HTTP/1.1 407 Proxy Authentication Required");

  // A second ScopedEnv overrides the http_proxy set above. The URL is rejected while the settings
  // are read, so the text has no "Failed to connect" part.
  revizer::testing::ScopedEnv bad;
  bad.set("http_proxy", "socks5://127.0.0.1:1080");
  auto invalid = connect("http://127.0.0.1:9");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(text_of(invalid.error()),
            "transport setup failed: invalid proxy URL in $http_proxy: unsupported proxy scheme 'socks5' (only http:// "
            "CONNECT proxies are supported)");
}

// The first three endpoints fail while the URL is parsed. The uppercase HTTPS one gets as far as
// connecting, and fails there because TLS is not enabled for it.
TEST_F(ConnectPeer, ConnectErrors) {
  const struct {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {"", "transport setup failed: Invalid endpoint URL '': empty string"},
      {"/only/a/path", "transport setup failed: Endpoint URL '/only/a/path' has no host"},
      {"http://exa mple", "transport setup failed: Invalid endpoint URL 'http://exa mple': invalid uri character"},
      {"HTTPS://127.0.0.1:9",
       "transport setup failed: Failed to connect to 'HTTPS://127.0.0.1:9': transport error: Connecting to HTTPS without "
       "TLS enabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(connect(c.endpoint)), c.error) << c.endpoint;
  const auto refused = error_text(connect("http://127.0.0.1:9"));
  // The OS error text follows "tcp connect error: ", so only the prefix is compared.
  EXPECT_EQ(refused.rfind("transport setup failed: Failed to connect to 'http://127.0.0.1:9': transport error: tcp "
                          "connect error: ", 0), 0u) << refused;
}

TEST_F(ConnectPeer, BadTokenFailsAfterTheConnectionIsOpen) {
  RevizerServerProcess server;
  ASSERT_TRUE(server.ok());
  // A token containing a line feed cannot be a bearer header value. The error comes from
  // authentication setup, after the transport was set up.
  auto client = connect("http://" + server.address(), 7000ms, "line\nfeed");
  EXPECT_EQ(error_text(client),
            "authentication setup failed: Auth interceptor setup failed: code: 'Internal error', message: \"Invalid "
            "bearer token value\"");
}

TEST_F(ConnectPeer, LostConnectionFailsTheCallAndTheNextCallReconnects) {
  RevizerServerProcess server;
  ASSERT_TRUE(server.ok());
  auto client = connect("http://" + server.address());
  ASSERT_TRUE(client) << error_text(client);
  // A connection that answered a call: its loss is no failed attempt, so
  // the next call does not wait out a backoff.
  ASSERT_TRUE(adjudicate(*client, {event("before")}));
  // This event makes the server drop the connection, so the call fails with Unavailable.
  auto dropped = adjudicate(*client, {event("behave:close-connection")});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().grpc_status().code, common::GrpcCode::Unavailable) << text_of(dropped.error());
  // The next call must reconnect and succeed without first hitting a backoff.
  auto again = adjudicate(*client, {event("after")});
  EXPECT_TRUE(again) << text_of(again.error());
}

TEST_F(ConnectPeer, ServerRestartOnTheSamePort) {
  std::uint16_t port = 0;
  Client client;
  {
    // The first server lives only in this block, so it is gone when the block ends. The client
    // copied out of it keeps the channel.
    RevizerServerProcess first({.direct = true});
    ASSERT_TRUE(first.ok());
    port = first.port();
    auto connected = connect("http://" + first.address());
    ASSERT_TRUE(connected) << error_text(connected);
    client = *connected;
    ASSERT_TRUE(adjudicate(client, {event("before")}));
  }
  // With the server gone the reconnect is refused, so the call fails with Unavailable and carries
  // the OS text as its source.
  auto down = adjudicate(client, {event("while down")});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().grpc_status().code, common::GrpcCode::Unavailable) << text_of(down.error());
  // The refused attempt's status carries the system's own text as its source.
  EXPECT_EQ(down.error().grpc_status().source, std::optional<std::string>("Connection refused (os error 111)")) << text_of(down.error());
  // The second server reuses the same port, so the channel's endpoint reaches it unchanged.
  RevizerServerProcess second({.direct = true, .port = port});
  ASSERT_TRUE(second.ok());
  // The failed attempt put the channel in backoff (1 s, +-20 %): calls fail
  // at once until it ends, and the first call after it connects again.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  auto after = adjudicate(client, {event("after restart")});
  while (!after && std::chrono::steady_clock::now() < give_up) {
    EXPECT_EQ(after.error().grpc_status().code, common::GrpcCode::Unavailable) << text_of(after.error());
    std::this_thread::sleep_for(50ms);
    after = adjudicate(client, {event("after restart")});
  }
  EXPECT_TRUE(after) << text_of(after.error());
}

}  // namespace
}  // namespace revizer::client
