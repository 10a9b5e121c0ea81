// Writes the program's 256-pixel icon as a PNG file, for the icon theme of an installation;
// the icon itself is drawn in code (web/icons.h), so there is one picture to keep.
#include <cstdio>
#include <fstream>

#include "web/icons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_icon FILE.png\n", stderr);
    return 2;
  }
  const std::string& png = zozuv::iconPng();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  return out ? 0 : 1;
}
