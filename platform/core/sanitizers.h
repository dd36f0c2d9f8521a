#pragma once

// VORKEL_ADDRESS_SANITIZER is defined when the build runs under the address
// sanitizer: g++ names it by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VORKEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORKEL_ADDRESS_SANITIZER 1
#endif
#endif
