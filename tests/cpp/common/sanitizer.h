#pragma once

// Whether this build runs under AddressSanitizer (REVIZER_SANITIZE: an
// unoptimised build with the sanitizer's checks, some fifteen to twenty times
// slower than release on the client's tests), for time bounds that cover
// much work.

namespace revizer::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace revizer::testing
