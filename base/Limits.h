// Bounds that several layers must agree on.
#pragma once

#include <cstddef>

// A device's Basic-authentication token fits a 512-byte buffer with its terminator: 508
// characters of base64, so at most 381 bytes of "user:password". Longer credentials cannot be
// right for any device and are refused before anything is sent.
constexpr std::size_t kMaxCredentialBytes = 381;
