#include "common/auth/google/http_fetch.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "common/auth/google/fetch_url.h"
#include "common/auth/google/host_lookup.h"
#include "common/auth/google/http_reply.h"
#include "common/env/test_bound.h"
#include "common/error/asio_error.h"
#include "common/proxy/proxy_config.h"
#include "common/proxy/proxy_tunnel.h"
#include "common/tls/client_tls.h"

namespace revizer::common::google {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A healthy metadata server or token endpoint answers in well under a
// second. The bounds stop a host that accepts and never answers from holding
// a fetch thread, and the connect or calls waiting on it, indefinitely:
// 10 s to connect, 30 s for the whole exchange, ample for a slow network or
// proxy while a stuck fetch still fails within half a minute.
constexpr milliseconds kConnectTimeout{10'000};
constexpr milliseconds kTransferTimeout{30'000};

struct FetchBounds {
  milliseconds connect = kConnectTimeout;
  milliseconds transfer = kTransferTimeout;
};

// Tests shorten both bounds with _TAVIMOR_TEST_TOKEN_FETCH_TIMEOUT_MS.
FetchBounds fetch_bounds() {
  const milliseconds bound = test_bound("_TAVIMOR_TEST_TOKEN_FETCH_TIMEOUT_MS", kTransferTimeout);
  return {std::min(kConnectTimeout, bound), std::min(kTransferTimeout, bound)};
}

// What one exchange is to do, settled before any I/O.
struct Plan {
  const HttpRequest& request;
  FetchUrl url;
  std::optional<ProxyConfig> proxy;  // the connection goes to the proxy and tunnels to `url`
  std::vector<tcp::endpoint> addresses;
  asio::ssl::context* tls;  // for https
  Clock::time_point started;
  Clock::time_point connected_by;
  Clock::time_point done_by;
};

std::string request_bytes(const Plan& plan) {
  const HttpRequest& request = plan.request;
  std::string out = (request.form_body.empty() ? "GET " : "POST ") + plan.url.target + " HTTP/1.1\r\nHost: " +
                    plan.url.authority + "\r\nAccept: */*\r\n";
  for (const std::string& header : request.headers) out += header + "\r\n";
  if (!request.form_body.empty()) out += "Content-Length: " + std::to_string(request.form_body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += request.form_body;
  return out;
}

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// One exchange on a private io_context run by the fetching thread. A timer
// guards each stage (connecting, then the request and its reply): when it
// passes, it closes the socket, which ends whatever operation is under way.
class Exchange {
 public:
  explicit Exchange(asio::io_context& context) : socket_(context), timer_(context) {}

  // The caller stops the exchange once this has ended, however it ended.
  asio::awaitable<Result<HttpReply, std::string>> run(const Plan& plan) {
    arm(plan.connected_by);
    auto opened = co_await open(plan);
    if (!opened) {
      if (expired_) co_return fail("Connection timed out after " + std::to_string(elapsed_ms(plan.started)) + " milliseconds");
      co_return fail(std::move(opened).error());
    }
    arm(plan.done_by);
    HttpReplyReader reader;
    auto exchanged = co_await exchange(plan, reader);
    if (expired_) {
      co_return fail("Operation timed out after " + std::to_string(elapsed_ms(plan.started)) + " milliseconds with " +
                     std::to_string(reader.body_bytes()) + " bytes received");
    }
    if (!exchanged) co_return fail(std::move(exchanged).error());
    co_return HttpReply{reader.status(), reader.take_body()};
  }

  // Leaves the io_context nothing to wait for: the timer cancelled, the
  // connection closed.
  void stop() {
    timer_.cancel();
    asio::error_code ignored;
    connection().close(ignored);
  }

 private:
  void arm(Clock::time_point deadline) {
    timer_.expires_at(deadline);
    timer_.async_wait([this](const asio::error_code& ec) {
      if (ec) return;  // re-armed or cancelled
      expired_ = true;
      asio::error_code ignored;
      connection().close(ignored);
    });
  }

  tcp::socket& connection() { return tls_ ? tls_->next_layer() : socket_; }

  // TCP to the first address that takes it, the proxy tunnel, TLS.
  asio::awaitable<Status<std::string>> open(const Plan& plan) {
    asio::error_code ec = asio::error::host_not_found;
    for (const tcp::endpoint& address : plan.addresses) {
      asio::error_code ignored;
      socket_.close(ignored);
      co_await socket_.async_connect(address, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec || expired_) break;
    }
    if (ec) {
      if (plan.proxy) co_return fail(ProxyError::io(ProxyError::Kind::Connect, plan.proxy->host, plan.proxy->port, io_error_from(ec)).text());
      co_return fail("Failed to connect to " + plan.url.host + " port " + std::to_string(plan.url.port) + ": " + io_error_from(ec).text);
    }
    if (plan.proxy) {
      std::string target_host = plan.url.host;
      auto tunnel = co_await request_tunnel(socket_, *plan.proxy, std::move(target_host), plan.url.port);
      if (!tunnel) co_return fail(tunnel.error().text());
    }
    if (plan.tls) {
      tls_ = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket_), *plan.tls);
      expect_peer(tls_->native_handle(), plan.url.host);
      co_await tls_->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return fail("tls handshake error: " + handshake_failure_text(tls_->native_handle(), ec));
    }
    co_return Ok{};
  }

  // Sends the request and reads the reply into `reader`.
  asio::awaitable<Status<std::string>> exchange(const Plan& plan, HttpReplyReader& reader) {
    const std::string request = request_bytes(plan);
    asio::error_code ec;
    if (tls_) {
      co_await asio::async_write(*tls_, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(socket_, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return fail("failed to send the request: " + io_error_from(ec).text);

    char buffer[16 * 1024];
    for (;;) {
      std::size_t n = 0;
      if (tls_) {
        n = co_await tls_->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        n = co_await socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      }
      auto complete = reader.feed(std::string_view(buffer, n));
      if (!complete) co_return fail(std::move(complete).error());
      if (*complete) co_return Ok{};
      // A TLS peer that closes without close_notify has still ended its reply.
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return reader.finish();
      if (ec) co_return fail("failed to read the reply: " + io_error_from(ec).text);
    }
  }

  tcp::socket socket_;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_;  // once the handshake begins; owns the socket
  asio::steady_timer timer_;
  bool expired_ = false;
};

Result<HttpReply, std::string> fetch(const HttpRequest& request) {
  const FetchBounds bounds = fetch_bounds();
  const Clock::time_point started = Clock::now();
  auto url = parse_fetch_url(request.url);
  if (!url) return fail(std::move(url).error());
  std::optional<ProxyConfig> proxy;
  if (!request.bypass_proxy) {
    auto chosen = proxy_from_env(url->scheme, url->host);
    if (!chosen) return fail(chosen.error().text());
    proxy = std::move(*chosen);
  }
  const Clock::time_point connected_by = started + bounds.connect;
  auto addresses = proxy ? lookup_host(proxy->host, proxy->port, connected_by) : lookup_host(url->host, url->port, connected_by);
  if (!addresses) {
    const LookupFailure& failure = addresses.error();
    if (failure.timed_out) return fail("Resolving timed out after " + std::to_string(elapsed_ms(started)) + " milliseconds");
    if (proxy) return fail(ProxyError::io(ProxyError::Kind::Connect, proxy->host, proxy->port, failure.error).text());
    return fail("Could not resolve host: " + url->host);
  }
  std::optional<asio::ssl::context> tls;
  if (url->scheme == "https") {
    auto context = client_tls_context();
    if (!context) return fail("TLS set-up failed: " + context.error());
    tls.emplace(std::move(*context));
  }

  const Plan plan{.request = request,
                  .url = std::move(*url),
                  .proxy = std::move(proxy),
                  .addresses = std::move(*addresses),
                  .tls = tls ? &*tls : nullptr,
                  .started = started,
                  .connected_by = connected_by,
                  .done_by = started + bounds.transfer};
  asio::io_context context(1);
  Exchange exchange(context);
  std::optional<Result<HttpReply, std::string>> outcome;
  std::exception_ptr escaped;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { outcome.emplace(co_await exchange.run(plan)); },
      [&](std::exception_ptr error) {
        escaped = error;
        exchange.stop();
      });
  context.run();
  if (escaped) std::rethrow_exception(escaped);
  if (!outcome) return fail(std::string("the HTTP exchange ended without an outcome"));
  return std::move(*outcome);
}

}  // namespace

Result<HttpReply, std::string> http_fetch(const HttpRequest& request) {
  // Errors are values past this point: nothing may propagate into the
  // token-fetch pool's thread.
  try {
    return fetch(request);
  } catch (const std::bad_alloc&) {
    return fail(std::string("out of memory during the HTTP exchange"));
  } catch (const std::exception& error) {
    return fail(std::string("the HTTP exchange failed: ") + error.what());
  }
}

}  // namespace revizer::common::google
