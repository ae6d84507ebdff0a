// The pieces of the identity-token fetch's HTTP exchange that need no peer:
// reading replies (whole, and a byte at a time as a slow peer sends them)
// and splitting request URLs.
#include <gtest/gtest.h>

#include <string>

#include "common/auth/google/fetch_url.h"
#include "common/auth/google/http_reply.h"

namespace revizer::common::google {
namespace {

// "status body" when the reply is complete, else "error: ..." with the
// reader's text (from the bytes, or from the end of the stream).
std::string read_reply(const std::string& bytes, bool byte_by_byte) {
  HttpReplyReader reader;
  bool complete = false;
  const std::size_t step = byte_by_byte ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size() && !complete; at += step) {
    auto fed = reader.feed(std::string_view(bytes).substr(at, step));
    if (!fed) return "error: " + fed.error();
    complete = *fed;
  }
  if (!complete) {
    auto ended = reader.finish();
    if (!ended) return "error: " + ended.error();
  }
  return std::to_string(reader.status()) + " " + reader.take_body();
}

TEST(HttpReplyReader, FramingsInterimRepliesAndFailures) {
  const std::string big(HttpReplyReader::kMaxBodyBytes + 1, 'x');
  const struct {
    const char* what;
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {"Content-Length, bytes after the body ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "200 hello"},
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n4;name=value\r\nid-t\r\n5\r\noken!\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "200 id-token!"},
      {"chunked wins over Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "200 abc"},
      {"a body that runs to the end of the stream, bare line feeds", "HTTP/1.0 403 Forbidden\nServer: x\n\ndenied", "403 denied"},
      {"interim replies are skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "404 "},
      {"no body for 204, whatever follows", "HTTP/1.1 204 No Content\r\n\r\nstray", "204 "},
      {"a status line without a reason", "HTTP/1.1 500\r\nContent-Length: 1\r\n\r\n!", "500 !"},
      {"nothing at all", "", "error: Empty reply from server"},
      {"the stream ends in the head", "HTTP/1.1 200 OK\r\nContent-", "error: the connection ended inside the reply head"},
      {"the stream ends in a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "error: transfer closed with 7 bytes remaining to read"},
      {"the stream ends in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "error: transfer closed with outstanding read data remaining"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "error: malformed status line: \"SSH-2.0-OpenSSH_9.2\""},
      {"HTTP/2's preface is no HTTP/1 reply", "HTTP/2 200\r\n\r\n", "error: malformed status line: \"HTTP/2 200\""},
      {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "error: malformed chunk size line: \"zz\""},
      {"chunk data without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
       "error: malformed chunk: its data is not followed by a line end"},
      {"a bad Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", "error: malformed Content-Length: \"1e3\""},
      {"two different Content-Lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "error: conflicting Content-Length headers"},
      {"a Content-Length over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "error: the reply body is longer than 1048576 bytes"},
      {"a chunk over the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
       "error: the reply body is longer than 1048576 bytes"},
      {"an unframed body over the bound", "HTTP/1.1 200 OK\r\n\r\n" + big, "error: the reply body is longer than 1048576 bytes"},
      {"a head over the bound", "HTTP/1.1 200 OK\r\nX: " + std::string(HttpReplyReader::kMaxHeadBytes, 'h'),
       "error: the reply head is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_reply(c.bytes, false), c.outcome) << c.what;
    if (c.bytes.size() < 4096) {
      EXPECT_EQ(read_reply(c.bytes, true), c.outcome) << c.what << " (a byte at a time)";
    }
  }
}

TEST(FetchUrl, WhereToConnectTheHostHeaderAndTheTarget) {
  const struct {
    const char* url;
    std::string outcome;  // "scheme host port authority target", or the error
  } cases[] = {
      {"https://oauth2.googleapis.com/token", "https oauth2.googleapis.com 443 oauth2.googleapis.com /token"},
      {"http://metadata.google.internal/computeMetadata/v1/x?audience=a%2Fb&format=full",
       "http metadata.google.internal 80 metadata.google.internal /computeMetadata/v1/x?audience=a%2Fb&format=full"},
      {"http://127.0.0.1:8080", "http 127.0.0.1 8080 127.0.0.1:8080 /"},
      {"HTTPS://Token.Example:443?q=1#fragment", "https token.example 443 token.example /?q=1"},
      {"http://[::1]:81/t", "http [::1] 81 [::1]:81 /t"},
      {"https://bücher.example/p/é", "https xn--bcher-kva.example 443 xn--bcher-kva.example /p/%C3%A9"},
      {"ftp://files.example/token", "unsupported URL scheme \"ftp\" (only http and https)"},
      {"https://user:secret@token.example/", "user information in the URL is not supported"},
      {"https://token.example/a b", "a control character or space in the URL's path or query"},
      {"token.example/token", "malformed URL: relative URL without a base"},
      {"https://token.example:99999/", "malformed URL: invalid port number"},
  };
  for (const auto& c : cases) {
    auto url = parse_fetch_url(c.url);
    const std::string got = url ? url->scheme + " " + url->host + " " + std::to_string(url->port) + " " + url->authority + " " + url->target
                                : url.error();
    EXPECT_EQ(got, c.outcome) << c.url;
  }
}

TEST(FetchUrl, EscapesAllButUnreservedBytes) {
  EXPECT_EQ(url_escape("https://svc.run.app/p?q=1&r=a b~_.-"), "https%3A%2F%2Fsvc.run.app%2Fp%3Fq%3D1%26r%3Da%20b~_.-");
  EXPECT_EQ(url_escape("é\x01"), "%C3%A9%01");
  EXPECT_EQ(url_escape(""), "");
}

}  // namespace
}  // namespace revizer::common::google
