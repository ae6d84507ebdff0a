/*
 * Builds the small pieces of gRPC over HTTP/2 that a unary call needs: statuses from code numbers
 * a peer sends, the "grpc-timeout" text, the 5-byte message prefix, decoded "grpc-message" text,
 * and the statuses that non-200 answers and stream resets map to. The functions share no state;
 * the int overload of grpc_status and both mappers end in the GrpcCode overload.
 */
#include "revizer/client/http2/grpc_protocol.h"

#include <array>
#include <nghttp2/nghttp2.h>

namespace revizer::client {

common::GrpcStatus grpc_status(int code, std::string message) {
  // A negative or too-large number becomes UNKNOWN, keeping the message.
  if (code < 0 || code >= common::kGrpcCodeCount) return grpc_status(GrpcCode::Unknown, std::move(message));
  return grpc_status(static_cast<GrpcCode>(code), std::move(message));
}

common::GrpcStatus grpc_status(GrpcCode code, std::string message) {
  common::GrpcStatus status{code, std::move(message)};
  return status;
}

std::string grpc_timeout_text(std::chrono::nanoseconds timeout) {
  struct Unit {
    char letter;
    std::int64_t nanos;
  };
  static constexpr std::array<Unit, 6> kUnits{{{'n', 1},
                                               {'u', 1'000},
                                               {'m', 1'000'000},
                                               {'S', 1'000'000'000},
                                               {'M', 60'000'000'000},
                                               {'H', 3'600'000'000'000}}};
  // A negative timeout is sent as "0n".
  const std::int64_t nanos = timeout.count() < 0 ? 0 : timeout.count();
  // Units go finest first, so the first whose quotient fits eight digits wins: 1.5 s is
  // 1,500,000,000 ns, too many, and becomes "1500000u".
  for (const Unit& unit : kUnits) {
    const std::int64_t value = nanos / unit.nanos;
    if (value < 100'000'000) return std::to_string(value) + unit.letter;
  }
  return "99999999H";
}

void write_message_prefix(char* out, std::uint32_t length) {
  // Byte 0 is the compressed flag, always 0 here; bytes 1 to 4 hold the length big-endian.
  out[0] = 0;
  out[1] = static_cast<char>(length >> 24);
  out[2] = static_cast<char>(length >> 16);
  out[3] = static_cast<char>(length >> 8);
  out[4] = static_cast<char>(length);
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist: a '%' among the last two characters is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%20" gives 2 * 16 + 0 = 32, a space, and the two digits are skipped.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

common::GrpcStatus status_from_http(int http_status, std::optional<int> carried) {
  // Any HTTP status not listed below stays UNKNOWN.
  GrpcCode code = GrpcCode::Unknown;
  switch (http_status) {
    case 400: code = GrpcCode::Internal; break;
    case 401: code = GrpcCode::Unauthenticated; break;
    case 403: code = GrpcCode::PermissionDenied; break;
    case 404: code = GrpcCode::Unimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = GrpcCode::Unavailable; break;
    default: break;
  }
  const std::string http = "HTTP status code " + std::to_string(http_status);
  // For 503 without a carried status: "grpc-status header missing, mapped from HTTP status code
  // 503".
  const std::string what = carried ? "grpc-status " + std::to_string(*carried) + " with " + http : "grpc-status header missing";
  return grpc_status(code, what + ", mapped from " + http);
}

common::GrpcStatus status_from_reset(std::uint32_t error_code) {
  // Any error code not listed below reads as INTERNAL; the text still names the code.
  GrpcCode code = GrpcCode::Internal;
  switch (error_code) {
    case NGHTTP2_REFUSED_STREAM: code = GrpcCode::Unavailable; break;
    case NGHTTP2_CANCEL: code = GrpcCode::Cancelled; break;
    case NGHTTP2_ENHANCE_YOUR_CALM: code = GrpcCode::ResourceExhausted; break;
    case NGHTTP2_INADEQUATE_SECURITY: code = GrpcCode::PermissionDenied; break;
    default: break;
  }
  return grpc_status(code, std::string("stream reset by the server: ") + nghttp2_http2_strerror(error_code));
}

}  // namespace revizer::client
