/*
 * Turns a URL into the parts of a raw HTTP/1.1 request, and percent-encodes text for queries and
 * forms. parse_fetch_url has the authority parser split the URL and keeps only http and https URLs
 * without user information. It fills in the scheme's port and rebuilds the path and query byte by
 * byte into the request target. Both functions write escapes through append_escaped.
 */
#include "common/auth/google/fetch_url.h"

#include "common/proxy/proxy_url.h"

namespace revizer::common::google {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes one byte as '%' and two upper-case hex digits, high nibble first: byte 0xC3 gives "%C3".
void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

Result<FetchUrl, std::string> parse_fetch_url(std::string_view text) {
  auto parsed = url::parse_authority_url(text);
  if (!parsed) return fail("malformed URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail("unsupported URL scheme \"" + parsed->scheme + "\" (only http and https)");
  }
  if (!parsed->username.empty() || !parsed->password.empty()) return fail(std::string("user information in the URL is not supported"));
  if (!parsed->host) return fail(std::string("malformed URL: empty host"));

  FetchUrl url;
  url.scheme = parsed->scheme;
  url.host = *parsed->host;
  // Without a written port, https gets 443 and anything else here (only http remains) gets 80. The
  // authority names the port only when the parser reports one.
  url.port = parsed->port.value_or(url.scheme == "https" ? 443 : 80);
  url.authority = parsed->port ? url.host + ":" + std::to_string(*parsed->port) : url.host;
  // The fragment stays with the client; the path of an http(s) URL begins
  // with a slash, which the parser may have seen written as a backslash.
  std::string_view rest = parsed->rest;
  rest = rest.substr(0, rest.find('#'));
  // A URL whose rest is "?a=1" gets its leading slash here, giving "/?a=1".
  if (rest.empty() || rest.front() == '?') url.target += '/';
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto byte = static_cast<unsigned char>(rest[i]);
    if (byte <= 0x20 || byte == 0x7F) return fail(std::string("a control character or space in the URL's path or query"));
    if (byte >= 0x80) {
      append_escaped(url.target, byte);
    } else if (byte == '\\' && rest.find('?') > i) {
      url.target += '/';
    } else {
      url.target += static_cast<char>(byte);
    }
  }
  return url;
}

std::string url_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Everything else is escaped byte by byte: "a b/c" gives "a%20b%2Fc". The reserve covers the
    // case where nothing needs escaping.
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                            byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) out += c;
    else append_escaped(out, byte);
  }
  return out;
}

}  // namespace revizer::common::google
