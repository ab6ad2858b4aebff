/*
 * Chooses a palette of at most maxColours for an image and maps each of its rows to indices into
 * it. For 8-bit images the constructor counts how often each index is used, merges palette entries
 * of equal colour, and either keeps the used colours or reduces them with ChoosePalette, giving a
 * 256-entry remap table. For 24-bit images it first collects every distinct colour into
 * ExactColours, an open-addressed table, and when there are more than maxColours it uses
 * QuantizeImage's palette and cell lookup table. MapRow reads each row through the image's bits
 * pointer by the table kind_ names, so the pixels must stay valid and unchanged until the last
 * MapRow.
 */
#include "imaging/colour_plan.h"

#include <cstring>

#include "imaging/quantizer.h"

namespace imaging {
namespace {

// Colours use only the low 24 bits, so this key marks an empty slot and "no previous pixel".
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// Packs a colour as 0xRRGGBB; FromKey reverses it.
uint32_t Key(const ImgRgbQuad& q) { return (uint32_t{q.red} << 16) | (q.green << 8) | q.blue; }

ImgRgbQuad FromKey(uint32_t k) {
  return ImgRgbQuad{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                    static_cast<uint8_t>(k >> 16), 0};
}

unsigned Slot(uint32_t rgb) { return (rgb * 2654435761u) >> 22; }  // top 10 bits

// Reads the 24-bit pixel at p as 0xRRGGBB.
inline uint32_t PixelKey(const uint8_t* p, bool bgr) {
  return bgr ? (uint32_t{p[2]} << 16) | (p[1] << 8) | p[0]
             : (uint32_t{p[0]} << 16) | (p[1] << 8) | p[2];
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// The eight bytes at p, when they are all one value v.
inline bool EightOf(const uint8_t* p, uint8_t v) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // memcpy reads the eight bytes whatever their alignment; v times kEveryByte repeats v in each
  // byte, so one compare tests all eight.
  return word == v * kEveryByte;
}

// How often each index occurs in an 8-bit image. Screens are long runs of one index: eight
// equal bytes count at once, and otherwise four tables take turns, so that an increment
// does not wait for the one before it to land.
std::array<uint64_t, 256> CountIndices(const ImgBitmap& image) {
  std::array<std::array<uint64_t, 256>, 4> part{};
  const int32_t w = image.width;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.bits + static_cast<size_t>(y) * image.stride;
    int32_t x = 0;
    // Eight pixels at a time; a tail of fewer than eight is counted in the first table.
    for (; x + 8 <= w; x += 8) {
      if (EightOf(p + x, p[x])) {
        part[0][p[x]] += 8;
        continue;
      }
      for (int i = 0; i < 8; i += 4) {
        ++part[0][p[x + i]];
        ++part[1][p[x + i + 1]];
        ++part[2][p[x + i + 2]];
        ++part[3][p[x + i + 3]];
      }
    }
    for (; x < w; ++x) ++part[0][p[x]];
  }
  std::array<uint64_t, 256> count{};
  // The four partial tables are summed into one count per index.
  for (unsigned i = 0; i < 256; ++i) count[i] = part[0][i] + part[1][i] + part[2][i] + part[3][i];
  return count;
}

}  // namespace

bool ExactColours::Insert(uint32_t rgb, unsigned maxColours) {
  // Linear probing from the hashed slot; a colour already present succeeds without counting
  // against the limit.
  for (unsigned s = Slot(rgb);; s = (s + 1) % kSlots) {
    if (keys_[s] == rgb) return true;
    if (keys_[s] == kEmpty) {
      // A new colour beyond maxColours fails, telling Collect that the image has too many.
      if (colours_.size() >= maxColours) return false;
      keys_[s] = rgb;
      // A colour's index is its position in colours_, so the palette built from Colours() lines up
      // with IndexOf.
      values_[s] = static_cast<uint8_t>(colours_.size());
      colours_.push_back(rgb);
      return true;
    }
  }
}

bool ExactColours::Collect(const ImgBitmap& image, unsigned maxColours) {
  keys_.fill(kEmpty);
  colours_.clear();
  const bool bgr = image.colorOrder != IMG_ORDER_RGB;
  uint32_t last = kEmpty;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.bits + static_cast<size_t>(y) * image.stride;
    for (int32_t x = 0; x < image.width; ++x, p += 3) {
      const uint32_t k = PixelKey(p, bgr);
      // A run of one colour is inserted once.
      if (k == last) continue;
      last = k;
      if (!Insert(k, maxColours)) return false;
    }
  }
  return true;
}

uint8_t ExactColours::IndexOf(uint32_t rgb) const {
  // Follows the same probe order as Insert, so a colour that Collect inserted is found at its
  // slot.
  for (unsigned s = Slot(rgb);; s = (s + 1) % kSlots)
    if (keys_[s] == rgb || keys_[s] == kEmpty) return values_[s];
}

ColourPlan::ColourPlan(const ImgBitmap& image, unsigned maxColours) : image_(image) {
  if (image.bitsPerPixel == 8) {
    const std::array<uint64_t, 256> count = CountIndices(image);
    // Indices past the palette (a damaged handle) read as its first entry.
    const unsigned n = image.paletteCount;
    // Pixels with indices past the palette are added to entry 0's weight below.
    uint64_t pastPalette = 0;
    for (unsigned i = n; i < 256; ++i) pastPalette += count[i];
    // Distinct colours among the used entries, in index order.
    std::vector<uint32_t> colours;
    std::vector<uint64_t> weights;
    std::array<uint8_t, 256> colourOf{};
    for (unsigned i = 0; i < n; ++i) {
      const uint64_t uses = count[i] + (i == 0 ? pastPalette : 0);
      if (!uses) continue;
      const uint32_t k = Key(image.palette[i]);
      // Entries of the same colour share one place in colours and add up their weights; the search
      // is over at most 256 colours.
      size_t c = 0;
      while (c < colours.size() && colours[c] != k) ++c;
      if (c == colours.size()) colours.push_back(k), weights.push_back(0);
      weights[c] += uses;
      colourOf[i] = static_cast<uint8_t>(c);
    }
    // Few enough colours: each index maps straight to its colour's position and nothing is
    // quantized.
    if (colours.size() <= maxColours) {
      for (uint32_t k : colours) palette_.push_back(FromKey(k));
      // Indices at or past n take index 0's colour, as they were counted.
      for (unsigned i = 0; i < 256; ++i) remap_[i] = i < n ? colourOf[i] : colourOf[0];
      return;
    }
    // Each distinct colour becomes a point weighted by the number of pixels that use it.
    std::vector<WeightedColour> points;
    for (size_t c = 0; c < colours.size(); ++c) {
      const ImgRgbQuad q = FromKey(colours[c]);
      points.push_back(WeightedColour{float(q.red), float(q.green), float(q.blue),
                                      static_cast<float>(weights[c])});
    }
    std::vector<uint8_t> assignment;
    ChoosePalette(points, maxColours, &palette_, &assignment);
    // assignment gives each point's palette index; composing it with colourOf leaves one lookup
    // per pixel.
    for (unsigned i = 0; i < 256; ++i) remap_[i] = assignment[i < n ? colourOf[i] : colourOf[0]];
    return;
  }
  // An exact palette is tried first; Collect stops as soon as a colour beyond maxColours appears.
  if (exact_.Collect(image, maxColours)) {
    kind_ = Kind::kExact;
    for (uint32_t k : exact_.Colours()) palette_.push_back(FromKey(k));
    return;
  }
  // Otherwise QuantizeImage supplies the palette and a lookup table indexed by CellOf.
  kind_ = Kind::kCells;
  QuantizeImage(image, maxColours, &palette_, &cellIndex_);
}

void ColourPlan::MapRow(int32_t y, uint8_t* out) const {
  const uint8_t* p = image_.bits + static_cast<size_t>(y) * image_.stride;
  const int32_t w = image_.width;
  switch (kind_) {
    case Kind::kRemap: {
      int32_t x = 0;
      for (; x + 8 <= w; x += 8) {
        // A run of eight equal indices is written with one memset.
        if (EightOf(p + x, p[x])) {
          std::memset(out + x, remap_[p[x]], 8);
          continue;
        }
        for (int i = 0; i < 8; ++i) out[x + i] = remap_[p[x + i]];
      }
      for (; x < w; ++x) out[x] = remap_[p[x]];
      return;
    }
    case Kind::kExact: {
      const bool bgr = image_.colorOrder != IMG_ORDER_RGB;
      uint32_t last = kEmpty;
      uint8_t index = 0;
      for (int32_t x = 0; x < w; ++x, p += 3) {
        const uint32_t k = PixelKey(p, bgr);
        // Only a change of colour costs a hash lookup.
        if (k != last) last = k, index = exact_.IndexOf(k);
        out[x] = index;
      }
      return;
    }
    case Kind::kCells: {
      const bool bgr = image_.colorOrder != IMG_ORDER_RGB;
      // ri and bi are the byte offsets of red and blue within a pixel for the image's colour
      // order.
      const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
      const uint8_t* lut = cellIndex_.data();
      for (int32_t x = 0; x < w; ++x, p += 3) out[x] = lut[CellOf(p[ri], p[1], p[bi])];
      return;
    }
  }
}

}  // namespace imaging
