// The picture the test add-in delivers: 64x48, 16 colours in 8x8 cells, as an 8-bit
// bottom-up Windows bitmap.
#pragma once

#include <cstdint>
#include <vector>

namespace probe {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Column of the 8x8 cell plus three times its row, modulo 16: pixel (20, 10) is in cell (2, 1), so
// 2 + 3 = 5.
inline int Index(int x, int y) { return (x / 8 + (y / 8) * 3) % 16; }

// 0xRRGGBB of palette entry i.
inline std::uint32_t Colour(int i) {
  static const std::uint32_t palette[16] = {
      0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
      0x808080, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080, 0x800080, 0x123456};
  return palette[i];
}

inline std::vector<std::uint8_t> Bitmap() {
  // Each row is padded to four bytes, which 64 already is. The pixels start at 14 + 40 + 256 * 4 =
  // 1078, and the file is 1078 + 64 * 48 = 4150 bytes.
  const std::uint32_t row = (kWidth + 3) & ~3u, colours = 256;
  const std::uint32_t offset = 14 + 40 + colours * 4, size = offset + row * kHeight;
  std::vector<std::uint8_t> b;
  auto put = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  b.push_back('B'), b.push_back('M');
  put(size, 4), put(0, 4), put(offset, 4);
  put(40, 4), put(kWidth, 4), put(kHeight, 4), put(1, 2), put(8, 2), put(0, 4);
  put(row * kHeight, 4), put(3780, 4), put(3780, 4), put(colours, 4), put(0, 4);
  // Written little-endian, 0xRRGGBB lands as blue, green, red and a zero byte, as a palette entry
  // needs; entries 16 to 255 are black.
  for (std::uint32_t i = 0; i < colours; ++i) put(i < 16 ? Colour(static_cast<int>(i)) : 0, 4);
  // Bottom-up, so the last picture row is written first.
  for (int y = kHeight - 1; y >= 0; --y)
    for (std::uint32_t x = 0; x < row; ++x)
      b.push_back(x < kWidth ? static_cast<std::uint8_t>(Index(static_cast<int>(x), y)) : 0);
  return b;
}

}  // namespace probe
