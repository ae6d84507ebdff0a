#pragma once

// The bounds that the test suite shortens through environment variables
// named _TAVIMOR_TEST_…_MS: not user settings, and named in no user
// documentation. One reading rule for all of them.

#include <chrono>
#include <string_view>

namespace revizer::common {

// `variable`'s value when it is a whole number of milliseconds from 1 to
// 3,600,000 (an hour), else `fallback`. Read at each call.
std::chrono::milliseconds test_bound(std::string_view variable, std::chrono::milliseconds fallback);

}  // namespace revizer::common
