// Seeds of the imaging targets: bitmap files of every depth and header, and TIFF files of
// several varieties written through libtiff.
#include <cstdio>

#include "seeds.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tiff_maker.h"

namespace fuzz_seeds {
namespace {

// Bitmap fields are little-endian; two chars are appended per 16-bit value.
void Le16(std::string& s, uint32_t v) { s += {static_cast<char>(v), static_cast<char>(v >> 8)}; }
void Le32(std::string& s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

}  // namespace

std::string MakeBmp(const BmpLayout& b) {
  // Rows are padded to whole 32-bit words: width 9 at 1 bit gives (9 + 31) / 32 * 4 = 4 bytes.
  const uint32_t rowBytes = ((static_cast<uint32_t>(b.width) * b.bpp + 31) / 32) * 4;
  // Only depths up to 8 carry a palette, full-sized unless colorsUsed gives a count: 4 bits gives
  // 16 entries.
  const uint32_t colours = b.bpp <= 8 ? (b.colorsUsed ? b.colorsUsed : 1u << b.bpp) : 0;
  const uint32_t infoSize = b.core ? 12 : 40;
  const uint32_t masks = b.bitfields ? 12 : 0;
  // Pixel offset: 14-byte file header, info header, masks, then palette entries of 3 bytes under a
  // core header and 4 otherwise; 8-bit core with 256 colours gives 14 + 12 + 768 = 794.
  const uint32_t pixels = 14 + infoSize + masks + colours * (b.core ? 3 : 4);
  std::string f = "BM";
  Le32(f, pixels + rowBytes * b.height);
  Le32(f, 0);
  Le32(f, pixels);
  Le32(f, infoSize);
  if (b.core) {
    Le16(f, b.width);
    Le16(f, b.height);
    Le16(f, 1);
    Le16(f, b.bpp);
  } else {
    Le32(f, b.width);
    // The negative height for top-down passes through uint32_t as two's complement.
    Le32(f, b.topDown ? -b.height : b.height);
    Le16(f, 1);
    Le16(f, b.bpp);
    // Compression 3 selects bit fields and 0 none, matching the masks written below.
    Le32(f, b.bitfields ? 3 : 0);
    Le32(f, rowBytes * b.height);
    Le32(f, 2835);
    Le32(f, 2835);
    Le32(f, b.colorsUsed);
    Le32(f, 0);
  }
  if (b.bitfields) {
    const bool five = b.bpp == 16;
    Le32(f, five ? 0xF800 : 0x3FF00000);  // 5-6-5 and 10-10-10
    Le32(f, five ? 0x07E0 : 0x000FFC00);
    Le32(f, five ? 0x001F : 0x000003FF);
  }
  for (uint32_t i = 0; i < colours; ++i) {
    // Palette entries are derived from their index; the 40-byte header's form adds a zero fourth
    // byte.
    f += {static_cast<char>(i * 37), static_cast<char>(i * 11), static_cast<char>(255 - i)};
    if (!b.core) f += '\0';
  }
  // Pixel bytes follow a fixed formula of position, so every seed is the same on each run.
  for (int y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < rowBytes; ++x) f += static_cast<char>((x * 29 + y * 13) & 0xFF);
  return f;
}

std::vector<Seed> BmpSeeds() {
  struct Named {
    const char* name;
    char how;  // the target's first byte: load depth and colour order
    BmpLayout layout;
  };
  const Named all[] = {
      {"1bit", 0, {9, 4, 1}},
      {"4bit-rgb8", 2, {7, 3, 4}},
      {"8bit-fewcolours", 0, {5, 3, 8, false, false, false, 20}},
      {"8bit-topdown-to1", 4, {6, 5, 8, true}},
      {"16bit", 0, {4, 3, 16}},
      {"16bit-565", 1, {4, 3, 16, false, false, true}},
      {"24bit-rgb", static_cast<char>(0x80), {5, 4, 24}},
      {"32bit-fields-to4", 3, {3, 3, 32, true, false, true}},
      {"core-8bit", 0, {6, 2, 8, false, true}},
  };
  std::vector<Seed> seeds;
  for (const Named& n : all) {
    // The target's choice byte comes first, then the whole bitmap file.
    std::string bytes(1, n.how);
    bytes += MakeBmp(n.layout);
    seeds.push_back({n.name, bytes});
  }
  return seeds;
}

std::vector<Seed> ImageLoadSeeds() {
  using imaging_test::TiffLayout;
  testsupport::TempDir dir;
  struct Variety {
    const char* name;
    uint16_t bps, spp, photometric, compression;
    bool tiled;
  };
  const Variety varieties[] = {
      {"bilevel-g4", 1, 1, 0, 4, false},  {"bilevel-g3", 1, 1, 0, 3, false},
      {"grey4-lzw", 4, 1, 1, 5, false},   {"grey16-zip", 16, 1, 1, 8, true},
      {"rgb-lzw", 8, 3, 2, 5, false},     {"rgb-packbits", 8, 3, 2, 32773, true},
      {"palette-none", 8, 1, 3, 1, false}};
  std::vector<Seed> seeds;
  for (const Variety& v : varieties) {
    TiffLayout layout;
    layout.width = 24, layout.height = 10;
    layout.bps = v.bps, layout.spp = v.spp, layout.photometric = v.photometric;
    layout.compression = v.compression, layout.tiled = v.tiled;
    // Palette images need a colour map of 256 entries for each of three channels, all set to one
    // value here.
    if (v.photometric == 3) layout.colormap.assign(3 * 256, 0x8080);
    const std::string path = dir / (std::string(v.name) + ".tif");
    const std::string err = imaging_test::WriteTiff(
        path, layout, [](uint32_t x, uint32_t y, uint32_t k) { return (x * 5 + y * 3 + k) & 255; });
    // A variety the TIFF writer rejects is reported on stderr and left out, so fewer seeds than
    // varieties may result.
    if (!err.empty()) {
      std::fprintf(stderr, "seed %s: %s\n", v.name, err.c_str());
      continue;
    }
    seeds.push_back({v.name, testsupport::ReadFile(path)});
  }
  auto raw = imaging_test::MakeRawTiff({});
  seeds.push_back({"raw", std::string(raw.begin(), raw.end())});
  // This bitmap has no leading choice byte, unlike the BmpSeeds inputs.
  seeds.push_back({"bmp", MakeBmp({5, 4, 24})});
  return seeds;
}

}  // namespace fuzz_seeds
