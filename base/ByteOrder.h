// Fixed-width integers read from and written to byte buffers in an explicit byte order. The
// devices mix orders within one datagram, so every field names its order where it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

// The 32-bit value at `offset`, least significant byte first. The span must hold offset + 4.
constexpr std::uint32_t ReadLittleEndian32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// The 32-bit value at `offset`, most significant byte first. The span must hold offset + 4.
constexpr std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

// Writes `value` at `offset`, least significant byte first. The span must hold offset + 4.
constexpr void WriteLittleEndian32(std::span<std::uint8_t> bytes, std::size_t offset,
                                   std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace base
