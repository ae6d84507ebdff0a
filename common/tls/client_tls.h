#pragma once

// What every TLS client of the library trusts and checks, the gRPC channel
// and the identity-token fetch alike: TLS 1.2 or 1.3, the system roots
// (SSL_CERT_FILE / SSL_CERT_DIR, else the OS bundle) plus the built-in public
// roots, and the server's certificate matched against the name or address it
// was reached by.

#include <asio/error_code.hpp>
#include <asio/ssl/context.hpp>
#include <string>
#include <string_view>

#include "support/result.h"

namespace revizer::common {

// A client context that verifies its peers against those roots, read now.
// Fails with the library's text.
Result<asio::ssl::context, std::string> client_tls_context();

// Before the handshake on `ssl`: SNI for a name, and the certificate to be
// checked against `host` (a name, or an address, IPv6 with or without
// brackets, which gets no SNI).
void expect_peer(SSL* ssl, std::string_view host);

// Why a handshake failed: the certificate check's verdict when it refused
// the peer, else the I/O error's text.
std::string handshake_failure_text(SSL* ssl, const asio::error_code& ec);

// The oldest error queued by OpenSSL on this thread (the queue is cleared).
std::string openssl_error_text();

}  // namespace revizer::common
