#pragma once

// A blocking HTTP(S) exchange, for the few requests the identity-token fetch
// makes (the metadata server, the service-account token exchange): HTTP/1.1
// over the library's own TCP, CONNECT-proxy and TLS code, one request per
// connection. Every exchange is bounded: 10 s to connect (name lookup,
// proxy tunnel and TLS handshake included), 30 s in all.
//
// The proxy is chosen as for the service's connection (proxy_config.h) from
// the request URL's scheme and host; the metadata server is always reached
// directly. TLS trusts what the service's connection trusts (client_tls.h).

#include <string>
#include <vector>

#include "support/result.h"

namespace revizer::common::google {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string form_body;             // POSTed as a form when not empty
  bool bypass_proxy = false;         // the metadata server is always direct
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// Blocks the calling thread until the exchange ends. Fails with a
// description of what went wrong before a whole reply was read: a time-out
// reads "Resolving timed out after N milliseconds", "Connection timed out
// after N milliseconds" or "Operation timed out after N milliseconds with M
// bytes received", by the stage it stopped.
Result<HttpReply, std::string> http_fetch(const HttpRequest& request);

}  // namespace revizer::common::google
