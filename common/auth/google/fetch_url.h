#pragma once

// The URL of one identity-token request (the metadata server's, or a key's
// token_uri), split into what the exchange needs: where to connect, the Host
// header and the request target.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace revizer::common::google {

struct FetchUrl {
  std::string scheme;       // "http" or "https"
  std::string host;         // as the URL parser gives it (IPv6 keeps its brackets)
  std::uint16_t port = 80;  // as written, else the scheme's
  std::string authority;    // the Host header: the host, and the port when written and not the scheme's
  std::string target;       // path and query ("/" when the URL has neither)
};

// Fails with what is wrong: a malformed URL (the URL parser's text), a
// scheme other than http and https, user information, or a control
// character or space in the path or query.
Result<FetchUrl, std::string> parse_fetch_url(std::string_view url);

// Percent-encodes `text` for a query or form value: every byte but ASCII
// letters, digits and "-._~".
std::string url_escape(std::string_view text);

}  // namespace revizer::common::google
