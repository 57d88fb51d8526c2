#ifndef SANITIZER_HPP
#define SANITIZER_HPP

// Whether AddressSanitizer is built in, as g++ and clang each say it.
#if defined(__SANITIZE_ADDRESS__)
#define ZKX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZKX_ASAN 1
#endif
#endif

#if defined(ZKX_ASAN)
static const bool sanitized = true;
#else
static const bool sanitized = false;
#endif

#endif
