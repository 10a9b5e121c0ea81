#pragma once
// The application icon, drawn in code: a rounded blue-green square with a white pulse line.
// Served as "/icon.png" and "/favicon.ico" and made once per process.
#include <cstdint>
#include <string>
#include <vector>

namespace zozuv {

// size x size pixels, RGBA (straight alpha), rows top to bottom.
std::vector<std::uint8_t> drawIcon(int size);

// A PNG file (8-bit RGBA, no interlace) of the given pixels.
std::string encodePng(const std::vector<std::uint8_t>& rgba, int width, int height);

// The 256-pixel PNG.
const std::string& iconPng();

// An ICO file with nine images: 16, 20, 24, 32, 40, 48 and 64 pixels as 32-bit bitmaps with
// an AND mask, 128 and 256 pixels as PNG.
const std::string& iconIco();

}  // namespace zozuv
