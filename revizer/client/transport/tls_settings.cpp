/*
 * Builds one client TLS context that offers only HTTP/2 through ALPN, then uses it to turn
 * connected TCP sockets into Transports. build must succeed first; handshake checks the peer
 * against host and rejects any server that did not pick h2.
 */
#include "revizer/client/transport/tls_settings.h"

#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include "common/tls/client_tls.h"
#include "revizer/client/crypto_provider.h"

namespace revizer::client {
namespace {

// ALPN wire format puts a length byte before each protocol name, so this list offers h2 alone.
constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};

}  // namespace

Result<std::shared_ptr<TlsSettings>, std::string> TlsSettings::build() {
  install_default_crypto_provider();
  auto context = common::client_tls_context();
  if (!context) return fail(std::move(context).error());
  // Unlike most OpenSSL calls, this one returns 0 on success.
  if (SSL_CTX_set_alpn_protos(context->native_handle(), kAlpnH2, sizeof kAlpnH2) != 0) {
    return fail(common::openssl_error_text());
  }
  return std::make_shared<TlsSettings>(std::move(*context));
}

asio::awaitable<Result<Transport, TransportFailure>> TlsSettings::handshake(asio::ip::tcp::socket socket, std::string host) {
  auto stream = std::make_unique<Transport::TlsStream>(std::move(socket), context_);
  SSL* ssl = stream->native_handle();
  common::expect_peer(ssl, host);
  asio::error_code ec;
  co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(TransportFailure{{"tls handshake error", common::handshake_failure_text(ssl, ec)}});
  const unsigned char* selected = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &selected, &length);
  // Length is checked first, so selected is read only when it holds two bytes; with no protocol
  // agreed, length stays 0.
  if (length != 2 || selected[0] != 'h' || selected[1] != '2') {
    co_return fail(TransportFailure{{"the server did not select the h2 protocol by ALPN"}});
  }
  co_return Transport(std::move(stream));
}

}  // namespace revizer::client
