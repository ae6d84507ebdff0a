/*
 * Resolves a host name to TCP endpoints with a deadline the system resolver itself cannot honour.
 * An address literal is parsed on the calling thread and returned at once. Any other name goes to
 * a detached thread, which resolves it and records the outcome in a PendingLookup shared through a
 * shared_ptr. The caller waits on that record's condition variable until the deadline. On timeout
 * the caller leaves, and the shared pointer keeps the record alive for the thread's late write.
 */
#include "common/auth/google/host_lookup.h"

#include <asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/error/asio_error.h"

namespace revizer::common::google {
namespace {

using asio::ip::tcp;

// Shared by the waiting thread and the lookup thread, which may outlive it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  // The wait predicate; set under the mutex together with the outcome, so a woken waiter sees
  // both.
  bool done = false;
  asio::error_code error;
  std::vector<tcp::endpoint> endpoints;
};

void run_lookup(const std::shared_ptr<PendingLookup>& pending, const std::string& host, std::uint16_t port) noexcept {
  asio::error_code error;
  std::vector<tcp::endpoint> endpoints;
  try {
    asio::io_context context(1);  // the resolver needs one; the lookup itself runs on this thread
    tcp::resolver resolver(context);
    // numeric_service takes the port as decimal text, so no service-name lookup is made. Errors
    // come back in `error` rather than as exceptions.
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::system_error& failure) {
    error = failure.code();
  }
  {
    // The outcome is stored under the lock, and waiters are notified after it is released.
    std::lock_guard hold(pending->mutex);
    pending->error = error;
    pending->endpoints = std::move(endpoints);
    pending->done = true;
  }
  pending->finished.notify_all();
}

}  // namespace

Result<std::vector<tcp::endpoint>, LookupFailure> lookup_host(const std::string& host, std::uint16_t port,
                                                              std::chrono::steady_clock::time_point deadline) {
  std::string literal = host;
  // "[::1]" is stripped to "::1" so the address parser accepts it; other text is passed on
  // unchanged.
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
  asio::error_code not_an_address;
  const auto address = asio::ip::make_address(literal, not_an_address);
  // A literal gives one endpoint without a thread, and the deadline is not consulted.
  if (!not_an_address) return std::vector<tcp::endpoint>{{address, port}};

  auto pending = std::make_shared<PendingLookup>();
  try {
    // The lambda copies host and port, since the thread may outlive this call and its arguments.
    std::thread([pending, host, port] { run_lookup(pending, host, port); }).detach();
  } catch (const std::system_error& failure) {
    return fail(LookupFailure{false, io_error_from(failure.code())});
  }
  std::unique_lock hold(pending->mutex);
  // On timeout the thread keeps running; its result lands in the shared record and is freed with
  // that thread's last reference.
  if (!pending->finished.wait_until(hold, deadline, [&] { return pending->done; })) return fail(LookupFailure{true});
  if (pending->error) return fail(LookupFailure{false, io_error_from(pending->error)});
  // A lookup that succeeds with no addresses is still a failure.
  if (pending->endpoints.empty()) return fail(LookupFailure{false, IoError::custom("could not resolve to any address")});
  return std::move(pending->endpoints);
}

}  // namespace revizer::common::google
