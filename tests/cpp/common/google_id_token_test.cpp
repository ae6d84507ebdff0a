// Identity tokens from Application Default Credentials, offline: a service
// account key generated here, signed by the client and verified by a local
// fake token endpoint; a local fake metadata server; a token endpoint over
// TLS (Python's server and TLS, the test CA's certificates); proxies (Debian's
// tinyproxy, and a scripted one that refuses).
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <asio/redirect_error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/auth/auth_interceptor.h"
#include "common/auth/google/google_id_token.h"
#include "tests/cpp/common/scoped_env.h"
#include "tests/peers/http_peer.h"
#include "tests/peers/https_token_endpoint.h"
#include "tests/peers/loopback_server.h"
#include "tests/peers/scripted_proxy.h"
#include "tests/peers/test_certificates.h"
#include "tests/peers/tinyproxy_process.h"

namespace revizer::common {
namespace {

using peers::HttpPeer;
using peers::PeerReply;
using peers::PeerRequest;
using peers::ScriptedProxy;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string private_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Maps the URL-safe alphabet back to the standard one and pads to a multiple of four, because
// EVP_DecodeBlock takes only padded standard base64. It counts each '=' as a zero byte of output,
// so the padding is taken off the length it returns. For example, a 22-character segment gets 2
// '=' added, decodes to 18 bytes and is cut to 16.
std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The outer modulo makes the padding 0, not 4, when the length is already a multiple of four.
  const std::size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Returns the raw value after the first "name=" up to the next '&' or the end of the body, still
// percent-encoded, or an empty string when the name is absent.
std::string form_value(const std::string& body, const std::string& name) {
  const auto start = body.find(name + "=");
  if (start == std::string::npos) return {};
  const auto end = body.find('&', start);
  // The length skips the name and its '=': end minus start minus the name's length minus one, or
  // the rest of the body when no '&' follows.
  return body.substr(start + name.size() + 1, end == std::string::npos ? std::string::npos : end - start - name.size() - 1);
}

// The signing input is everything before the last dot (header and payload as sent), and the
// signature is what follows it, decoded. The result is true only when both the SHA-256 verify
// setup and the verification itself return 1 for this key.
bool verify_rs256(const std::string& jwt, EVP_PKEY* key) {
  const auto last_dot = jwt.rfind('.');
  const std::string input = jwt.substr(0, last_dot);
  const std::string signature = base64url_decode(jwt.substr(last_dot + 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

// The token, or the failure's text.
std::string outcome_text(const Result<std::string, std::string>& token) { return token ? *token : token.error(); }

std::string loopback_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The PEM key spans several lines and a JSON string cannot hold a raw newline, so each newline
// becomes the two characters backslash and n; every other character passes through unchanged.
std::string json_escape_newlines(std::string text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Each test starts from an environment with no credentials variable, gcloud config, metadata host,
// proxy or certificate variables, and with HOME set to a fresh temporary directory. That way only
// what the test itself writes or sets can be found.
class GoogleIdToken : public ::testing::Test {
 protected:
  GoogleIdToken() {
    env.unset("GOOGLE_APPLICATION_CREDENTIALS").unset("CLOUDSDK_CONFIG").unset("GCE_METADATA_HOST");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      env.unset(name);
    }
    // The gcloud well-known file is looked up under HOME, which is why the second test writes its
    // key under home/.config/gcloud.
    env.set("HOME", home.path());
  }

  // The key file carries this fixture's private key, so token_endpoint can check the client's
  // signature with the same key; the email and key id are fixed and the tests look for the email
  // in the claims.
  std::string key_file_json(const std::string& type, const std::string& token_uri) const {
    return "{\"type\":\"" + type + "\",\"client_email\":\"sa@p.iam.gserviceaccount.com\",\"private_key_id\":\"k1\"," +
           "\"private_key\":\"" + json_escape_newlines(private_pem(key.get())) + "\",\"token_uri\":\"" + token_uri +
           "\"}";
  }

  // A token endpoint that checks grant type, signature and claims.
  PeerReply token_endpoint(const PeerRequest& request) {
    const std::string assertion = form_value(request.body, "assertion");
    // Anything other than a POST with the JWT-bearer grant type, compared in its percent-encoded
    // form as it sits in the body, and an assertion signed by the fixture's key gets 400
    // invalid_grant.
    if (request.method != "POST" || form_value(request.body, "grant_type") != "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer" ||
        !verify_rs256(assertion, key.get())) {
      return {400, "{\"error\":\"invalid_grant\"}"};
    }
    const auto first_dot = assertion.find('.');
    // Keeps the decoded middle segment, the JWT payload between the first and last dots, so tests
    // can search it for the audience, issuer and aud claims.
    claims = base64url_decode(assertion.substr(first_dot + 1, assertion.rfind('.') - first_dot - 1));
    return {200, "{\"id_token\":\"id-token-1\"}"};
  }

  // A fresh 2048-bit RSA key per test; it is both written into the key files and used by
  // token_endpoint to verify.
  Key key{EVP_RSA_gen(2048)};
  TempDir home;
  ScopedEnv env;
  std::string claims;
};

// The variable names the key file; the claims must carry the requested audience as
// target_audience, the key's email as iss, and the token URI as aud.
TEST_F(GoogleIdToken, ServiceAccountKeyNamedByTheVariable) {
  HttpPeer peer([this](const PeerRequest& r) { return token_endpoint(r); });
  const std::string token_uri = peer.base_url() + "/token";
  write_text(home / "sa.json", key_file_json("service_account", token_uri));
  env.set("GOOGLE_APPLICATION_CREDENTIALS", home / "sa.json");

  auto token = google_id_token_blocking("https://svc.run.app");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "id-token-1");
  EXPECT_NE(claims.find("\"target_audience\":\"https://svc.run.app\""), std::string::npos) << claims;
  EXPECT_NE(claims.find("\"iss\":\"sa@p.iam.gserviceaccount.com\""), std::string::npos);
  EXPECT_NE(claims.find("\"aud\":\"" + token_uri + "\""), std::string::npos);
}

TEST_F(GoogleIdToken, GcloudWellKnownFileAndAnInterceptorBuiltFromIt) {
  HttpPeer peer([this](const PeerRequest& r) { return token_endpoint(r); });
  write_text(home / ".config/gcloud/application_default_credentials.json",
             key_file_json("service_account", peer.base_url() + "/token"));
  // The token is fetched once, up front, and its result is handed to the interceptor builder.
  auto built = cloud_run_interceptor_from("https://svc.run.app", "key", google_id_token_blocking("https://svc.run.app"),
                                          IdentityTokenSource::system([](std::function<void()>) {}));
  ASSERT_TRUE(built);
  RequestMetadata metadata;
  ASSERT_TRUE(built->call_now(metadata));
  EXPECT_EQ(metadata.at(0).key, "authorization");
  EXPECT_EQ(metadata.at(0).value.view(), "Bearer id-token-1");
  EXPECT_EQ(peer.requests_served(), 1);  // the second use is served from the cache
}

// Every case points the variable at a different file within its own scope. The one valid key file
// hits a peer that always answers 403 "denied", so each case must fail with exactly its text.
TEST_F(GoogleIdToken, FailuresCarryAClearText) {
  HttpPeer peer([](const PeerRequest&) { return PeerReply{403, "denied"}; });
  write_text(home / "user.json", "{\"type\":\"authorized_user\",\"refresh_token\":\"r\"}");
  write_text(home / "sa.json", key_file_json("service_account", peer.base_url() + "/token"));
  write_text(home / "broken.json", "{not json");
  const std::pair<std::string, std::string> cases[] = {
      {home / "user.json", "unsupported credential type \"authorized_user\" in " + (home / "user.json") +
                               ": identity tokens for an audience need a service account key (type "
                               "\"service_account\") or the metadata server"},
      {home / "sa.json", "token endpoint " + peer.base_url() + "/token answered 403: denied"},
      {home / "broken.json", "credentials file " + (home / "broken.json") + " is not a JSON object"},
      {home / "missing.json",
       "cannot read credentials file " + (home / "missing.json") + ": No such file or directory (os error 2)"},
  };
  for (const auto& [file, text] : cases) {
    ScopedEnv local;
    local.set("GOOGLE_APPLICATION_CREDENTIALS", file);
    auto token = google_id_token_blocking("aud");
    ASSERT_FALSE(token) << file;
    EXPECT_EQ(token.error(), text);
  }
}

// With no variable set and an empty HOME, no key file is found, so the fetch falls to the metadata
// server named by GCE_METADATA_HOST.
TEST_F(GoogleIdToken, MetadataServerWhenNoKeyFileIsFound) {
  std::string seen_target, seen_flavor;
  HttpPeer metadata([&](const PeerRequest& r) {
    seen_target = r.target;
    // Records an empty flavor when the header is missing, so the check below fails rather than
    // throwing.
    seen_flavor = r.headers.count("metadata-flavor") ? r.headers.at("metadata-flavor") : "";
    return PeerReply{200, "metadata-token"};
  });
  env.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.port()));
  // The audience carries a path and a query; the expected target shows its ':', '/', '?' and '='
  // percent-encoded inside the audience parameter.
  auto token = google_id_token_blocking("https://svc.run.app/p?q=1");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "metadata-token");
  EXPECT_EQ(seen_flavor, "Google");
  EXPECT_EQ(seen_target,
            "/computeMetadata/v1/instance/service-accounts/default/identity?audience=https%3A%2F%2Fsvc.run.app%2Fp%3Fq%3D1"
            "&format=full");
}

// A metadata server that answers 404 makes building the interceptor fail as Unavailable, with the
// server's status and body in the message.
TEST_F(GoogleIdToken, MetadataServerRefusalIsReported) {
  HttpPeer metadata([](const PeerRequest&) { return PeerReply{404, "not here"}; });
  const std::string host = "127.0.0.1:" + std::to_string(metadata.port());
  env.set("GCE_METADATA_HOST", host);
  auto built = cloud_run_interceptor_from("https://svc.run.app", "key", google_id_token_blocking("https://svc.run.app"),
                                          IdentityTokenSource::system([](std::function<void()>) {}));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, GrpcCode::Unavailable);
  EXPECT_EQ(built.error().message, "Failed to fetch Cloud Run identity token: metadata server " + host + " answered 404: not here");
}

// The token exchange takes the proxy that the environment names for its URL,
// by the rules of the service's connection; the metadata server is always
// reached directly, and no_proxy exempts a host.
TEST_F(GoogleIdToken, ProxiesAsTheServiceConnectionDoesButNeverForTheMetadataServer) {
  HttpPeer endpoint([this](const PeerRequest& r) { return token_endpoint(r); });
  HttpPeer metadata([](const PeerRequest&) { return PeerReply{200, "metadata-token"}; });
  // Answers every CONNECT with 403 and closes, so any request routed through it fails with the
  // refused text.
  ScriptedProxy refusing("HTTP/1.1 403 Forbidden\r\n\r\n", ScriptedProxy::Then::Close);
  TempDir proxy_dir;
  peers::TinyproxyProcess tinyproxy(proxy_dir.path());
  ASSERT_TRUE(tinyproxy.ok()) << "tinyproxy did not start";
  const std::string token_uri = endpoint.base_url() + "/token";
  write_text(home / "sa.json", key_file_json("service_account", token_uri));
  const std::string refuser = loopback_url(refusing.port());
  // The CONNECT target is the token endpoint's own address and port, even though the token URI is
  // plain http.
  const std::string refused = "token request to " + token_uri + " failed: proxy 127.0.0.1:" + std::to_string(refusing.port()) +
                              " refused CONNECT to 127.0.0.1:" + std::to_string(endpoint.port()) + ": HTTP/1.1 403 Forbidden";
  // The https_proxy case passes because the token URI is http; the no_proxy case passes although
  // its list has a space after the comma.
  const struct {
    const char* what;
    bool metadata_server;  // else the key file's token exchange
    std::vector<std::pair<std::string, std::string>> variables;
    std::string outcome;
  } cases[] = {
      {"http_proxy", false, {{"http_proxy", refuser}}, refused},
      {"HTTP_PROXY", false, {{"HTTP_PROXY", refuser}}, refused},
      {"ALL_PROXY", false, {{"ALL_PROXY", refuser}}, refused},
      {"https_proxy is for https URLs", false, {{"https_proxy", refuser}}, "id-token-1"},
      {"no_proxy names the endpoint", false, {{"http_proxy", refuser}, {"no_proxy", "localhost, 127.0.0.1"}}, "id-token-1"},
      {"through tinyproxy", false, {{"http_proxy", loopback_url(tinyproxy.port())}}, "id-token-1"},
      {"an unusable proxy setting", false, {{"http_proxy", "socks5://127.0.0.1:1080"}},
       "token request to " + token_uri +
           " failed: invalid proxy URL in $http_proxy: unsupported proxy scheme 'socks5' (only http:// CONNECT proxies are supported)"},
      {"the metadata server is never proxied", true,
       {{"http_proxy", refuser}, {"HTTP_PROXY", refuser}, {"all_proxy", refuser}, {"ALL_PROXY", refuser}}, "metadata-token"},
  };
  for (const auto& c : cases) {
    ScopedEnv local;
    // Each case uses either the metadata server or the key file, never both, so the outcome shows
    // which path the proxy rules were applied to.
    if (c.metadata_server) local.set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(metadata.port()));
    else local.set("GOOGLE_APPLICATION_CREDENTIALS", home / "sa.json");
    for (const auto& [name, value] : c.variables) local.set(name, value);
    EXPECT_EQ(outcome_text(google_id_token_blocking("https://svc.run.app")), c.outcome) << c.what;
  }
}

// A token endpoint over TLS is checked against the roots that the service's
// connection trusts (SSL_CERT_FILE's here, besides the system's and the
// built-in ones) and against the name or address in its URL.
TEST_F(GoogleIdToken, TlsTokenEndpointsAreVerifiedAgainstTheLibrarysRoots) {
  peers::TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  // Three endpoints serve certificates signed by the test CA for the right host, for another host,
  // and self-signed, each answering with its own token so a success shows which one was reached.
  peers::HttpsTokenEndpoint trusted(certs.server_cert(), certs.server_key(), "tls-token");
  peers::HttpsTokenEndpoint wrong_host(certs.wrong_host_cert(), certs.wrong_host_key(), "wrong-host-token");
  peers::HttpsTokenEndpoint self_signed(certs.self_signed_cert(), certs.self_signed_key(), "self-signed-token");
  ASSERT_TRUE(trusted.ok() && wrong_host.ok() && self_signed.ok()) << "the HTTPS token endpoints did not start";
  TempDir proxy_dir;
  peers::TinyproxyProcess tinyproxy(proxy_dir.path());
  ASSERT_TRUE(tinyproxy.ok()) << "tinyproxy did not start";
  const auto uri = [](const char* host, std::uint16_t port) { return "https://" + std::string(host) + ":" + std::to_string(port) + "/token"; };
  const std::string refused = "tls handshake error: invalid peer certificate: ";
  const struct {
    const char* what;
    std::string token_uri;
    bool trust_test_ca;
    bool through_tinyproxy;
    // Tokens contain no space and failure texts do, which is how the loop below tells an exact
    // match from a prefix match.
    std::string outcome;  // the token, or the start of the failure after "token request to URI failed: "
  } cases[] = {
      {"by address", uri("127.0.0.1", trusted.port()), true, false, "tls-token"},
      {"by name", uri("localhost", trusted.port()), true, false, "tls-token"},
      {"through tinyproxy", uri("127.0.0.1", trusted.port()), true, true, "tls-token"},
      {"a CA that is not trusted", uri("127.0.0.1", trusted.port()), false, false, refused + "unable to get local issuer certificate"},
      {"a certificate for another host", uri("127.0.0.1", wrong_host.port()), true, false, refused + "IP address mismatch"},
      {"a self-signed certificate", uri("localhost", self_signed.port()), true, false, refused},
  };
  for (const auto& c : cases) {
    ScopedEnv local;
    write_text(home / "tls.json", key_file_json("service_account", c.token_uri));
    local.set("GOOGLE_APPLICATION_CREDENTIALS", home / "tls.json");
    // Without SSL_CERT_FILE the test CA is not among the trusted roots, which is what the
    // untrusted-CA case relies on.
    if (c.trust_test_ca) local.set("SSL_CERT_FILE", certs.ca());
    // The URI is https, so https_proxy is the variable that routes it through tinyproxy.
    if (c.through_tinyproxy) local.set("https_proxy", loopback_url(tinyproxy.port()));
    const std::string got = outcome_text(google_id_token_blocking("https://svc.run.app"));
    if (c.outcome.find(' ') == std::string::npos) {
      EXPECT_EQ(got, c.outcome) << c.what;
    } else {
      EXPECT_EQ(got.rfind("token request to " + c.token_uri + " failed: " + c.outcome, 0), 0u) << c.what << ": " << got;
    }
  }
}

// A peer that accepts and reads but never answers stands for a stuck host;
// it holds every connection open, so only the fetch's own bound ends an
// exchange: while connecting (a TLS handshake, or a CONNECT to a proxy that
// never answers it) and after (a request sent and no reply). With the
// hook's 300 ms bound each ends before the 30 s one in force without it: a
// hundred times what the exchange takes.
TEST_F(GoogleIdToken, EveryExchangeEndsWithinItsBoundWhenThePeerNeverAnswers) {
  // Reads until the socket errors and never writes, so no exchange with it can complete on its
  // own.
  peers::LoopbackServer silent([](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
    char buffer[4096];
    asio::error_code error;
    while (!error) co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
  });
  // Sends nothing and keeps the connection open, so a CONNECT to it gets no answer.
  ScriptedProxy mute_proxy("", ScriptedProxy::Then::KeepOpen);
  const std::string host = "127.0.0.1:" + std::to_string(silent.port());
  write_text(home / "sa.json", key_file_json("service_account", "http://" + host + "/token"));
  write_text(home / "sa-tls.json", key_file_json("service_account", "https://" + host + "/token"));
  // Sets the fetch's bound to 300 ms.
  env.set("_TAVIMOR_TEST_TOKEN_FETCH_TIMEOUT_MS", "300");
  const struct {
    const char* source;
    const char* credentials;  // GOOGLE_APPLICATION_CREDENTIALS, or empty for the metadata server
    std::string proxy;        // http_proxy
    std::string prefix;
  } cases[] = {
      {"metadata server", "", "", "metadata server " + host + " unreachable: Operation timed out after "},
      {"token exchange", "sa.json", "", "token request to http://" + host + "/token failed: Operation timed out after "},
      {"TLS handshake", "sa-tls.json", "", "token request to https://" + host + "/token failed: Connection timed out after "},
      {"proxy CONNECT", "sa.json", loopback_url(mute_proxy.port()),
       "token request to http://" + host + "/token failed: Connection timed out after "},
  };
  for (const auto& c : cases) {
    ScopedEnv local;
    // An empty credentials entry sends the fetch to the metadata server at the silent peer instead
    // of a key file.
    if (*c.credentials) local.set("GOOGLE_APPLICATION_CREDENTIALS", home / c.credentials);
    else local.set("GCE_METADATA_HOST", host);
    if (!c.proxy.empty()) local.set("http_proxy", c.proxy);
    const auto started = std::chrono::steady_clock::now();
    auto token = google_id_token_blocking("https://svc.run.app");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(token) << c.source;
    // Only the prefix is compared, because the elapsed time follows "after " and varies from run
    // to run.
    EXPECT_EQ(token.error().rfind(c.prefix, 0), 0u) << token.error();
    // Ending under 30 s shows the 300 ms bound, not the default one, ended the exchange.
    EXPECT_LT(took, std::chrono::seconds(30)) << c.source;
  }
}

}  // namespace
}  // namespace revizer::common
