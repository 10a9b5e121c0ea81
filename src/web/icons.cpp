#include "web/icons.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zozuv {
namespace {

struct Point {
  double x, y;
};

// The pulse line in units of the icon's side.
constexpr std::array<Point, 7> kPulse = {{
    {0.14, 0.55}, {0.36, 0.55}, {0.44, 0.31}, {0.54, 0.76}, {0.62, 0.45}, {0.68, 0.55}, {0.86, 0.55}}};

double segmentDistance(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Signed distance to a rounded square centred in the unit square; negative inside.
double roundedSquare(Point p, double half, double radius) {
  double qx = std::fabs(p.x - 0.5) - (half - radius);
  double qy = std::fabs(p.y - 0.5) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32be(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  put32be(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32be(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
}

// A 32-bit bitmap as an ICO entry holds it: header with double height, BGRA rows bottom up,
// then the 1-bit AND mask (set where the pixel is fully transparent).
std::string icoBitmap(const std::vector<std::uint8_t>& rgba, int size) {
  std::string out;
  int maskStride = (size + 31) / 32 * 4;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, size * size * 4 + maskStride * size);
  for (int i = 0; i < 4; i++) put32(out, 0);
  for (int y = size - 1; y >= 0; y--) {
    for (int x = 0; x < size; x++) {
      const std::uint8_t* p = &rgba[(y * size + x) * 4];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  for (int y = size - 1; y >= 0; y--) {
    std::string row(maskStride, '\0');
    for (int x = 0; x < size; x++) {
      if (rgba[(y * size + x) * 4 + 3] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out += row;
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> drawIcon(int size) {
  constexpr int kSub = 4;  // 4 x 4 samples per pixel smooth the edges
  const double half = 0.47, radius = 0.21;
  // The line stays at least about 1.6 pixels wide, so it still reads at 16 pixels.
  const double stroke = std::max(0.075, 1.6 / size) / 2;
  std::vector<std::uint8_t> out(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      int inSquare = 0, onLine = 0;
      for (int sy = 0; sy < kSub; sy++) {
        for (int sx = 0; sx < kSub; sx++) {
          Point p{(x + (sx + 0.5) / kSub) / size, (y + (sy + 0.5) / kSub) / size};
          if (roundedSquare(p, half, radius) > 0) continue;
          inSquare++;
          for (size_t i = 0; i + 1 < kPulse.size(); i++) {
            if (segmentDistance(p, kPulse[i], kPulse[i + 1]) <= stroke) {
              onLine++;
              break;
            }
          }
        }
      }
      double t = (y + 0.5) / size;  // blue at the top, teal at the bottom
      double bg[3] = {30 + (0 - 30) * t, 136 + (150 - 136) * t, 229 + (136 - 229) * t};
      double line = inSquare ? static_cast<double>(onLine) / inSquare : 0;
      std::uint8_t* px = &out[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; c++) px[c] = static_cast<std::uint8_t>(std::lround(bg[c] + (255 - bg[c]) * line));
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * inSquare / (kSub * kSub)));
    }
  }
  return out;
}

std::string encodePng(const std::vector<std::uint8_t>& rgba, int width, int height) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (width * 4 + 1));
  for (int y = 0; y < height; y++) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * width * 4]), width * 4);
  }
  uLongf packedLen = compressBound(raw.size());
  std::string packed(packedLen, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLen, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  packed.resize(packedLen);

  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  pngChunk(out, "IHDR", ihdr);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", "");
  return out;
}

const std::string& iconPng() {
  static const std::string png = encodePng(drawIcon(256), 256, 256);
  return png;
}

const std::string& iconIco() {
  static const std::string ico = [] {
    constexpr std::array<int, 9> kSizes = {16, 20, 24, 32, 40, 48, 64, 128, 256};
    std::vector<std::string> images;
    for (int size : kSizes) {
      if (size == 256) {
        images.push_back(iconPng());
      } else if (size >= 128) {
        images.push_back(encodePng(drawIcon(size), size, size));
      } else {
        images.push_back(icoBitmap(drawIcon(size), size));
      }
    }
    std::string out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, kSizes.size());
    std::uint32_t offset = 6 + 16 * kSizes.size();
    for (size_t i = 0; i < kSizes.size(); i++) {
      out += static_cast<char>(kSizes[i] >= 256 ? 0 : kSizes[i]);  // 0 means 256
      out += static_cast<char>(kSizes[i] >= 256 ? 0 : kSizes[i]);
      out += '\0';  // no palette
      out += '\0';
      put16(out, 1);
      put16(out, 32);
      put32(out, images[i].size());
      put32(out, offset);
      offset += images[i].size();
    }
    for (const auto& img : images) out += img;
    return out;
  }();
  return ico;
}

}  // namespace zozuv
