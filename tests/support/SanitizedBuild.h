// kSanitizedBuild: whether this test binary runs under AddressSanitizer or
// ThreadSanitizer. Those slow the code several times over: timing that is
// the machine's, not the program's, and long simulations are judged or run
// at full length in the optimised build only.
#pragma once

namespace kestrel::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace kestrel::test
