// The page, the icons, the font catalogue and the font files.
#include <sys/time.h>
#include <zlib.h>

#include <cstring>

#include "web/icons.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

std::uint32_t be32(const std::string& s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
         (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}
std::uint32_t le32(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8) |
         (static_cast<unsigned char>(s[at + 2]) << 16) | (static_cast<unsigned char>(s[at + 3]) << 24);
}
std::uint16_t le16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // rows without their filter bytes
};

// Reads back what encodePng writes: chunk CRCs checked, IDAT inflated, filter 0 rows.
DecodedPng decodePng(const std::string& png) {
  DecodedPng out;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    std::string data = png.substr(at + 8, len);
    std::string crcInput = png.substr(at + 4, 4 + len);
    EXPECT_EQ(be32(png, at + 8 + len), crc32(0, reinterpret_cast<const Bytef*>(crcInput.data()), crcInput.size()))
        << type;
    if (type == "IHDR") {
      out.width = be32(data, 0);
      out.height = be32(data, 4);
      EXPECT_EQ(data[8], 8);
      EXPECT_EQ(data[9], 6);
    }
    if (type == "IDAT") idat += data;
    at += 12 + len;
  }
  std::string raw(static_cast<size_t>(out.height) * (out.width * 4 + 1), '\0');
  uLongf rawLen = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLen, reinterpret_cast<const Bytef*>(idat.data()),
                       idat.size()),
            Z_OK);
  EXPECT_EQ(rawLen, raw.size());
  for (std::uint32_t y = 0; y < out.height; y++) {
    size_t row = y * (out.width * 4 + 1);
    EXPECT_EQ(raw[row], 0);
    out.rgba += raw.substr(row + 1, out.width * 4);
  }
  return out;
}

unsigned char alphaAt(const DecodedPng& p, int x, int y) {
  return static_cast<unsigned char>(p.rgba[(y * p.width + x) * 4 + 3]);
}

class StaticTest : public WebFixture {};

TEST_F(StaticTest, PageIsTheEmbeddedDocument) {
  start();
  auto cli = client();
  auto root = cli.Get("/");
  auto index = cli.Get("/index.html");
  ASSERT_TRUE(root);
  ASSERT_TRUE(index);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(root->body, index->body);
  EXPECT_NE(root->body.find("<html"), std::string::npos);
}

TEST_F(StaticTest, IconIsA256PixelPngWithTransparentCornersAndPulseLine) {
  start();
  auto r = client().Get("/icon.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=86400");
  DecodedPng png = decodePng(r->body);
  ASSERT_EQ(png.width, 256u);
  ASSERT_EQ(png.height, 256u);
  EXPECT_EQ(alphaAt(png, 0, 0), 0);
  EXPECT_EQ(alphaAt(png, 255, 255), 0);
  EXPECT_EQ(alphaAt(png, 128, 20), 255);
  // The line runs across the middle in white over the coloured square.
  int white = 0;
  for (int x = 0; x < 256; x++) {
    const char* p = &png.rgba[(141 * 256 + x) * 4];
    if (static_cast<unsigned char>(p[0]) == 255 && static_cast<unsigned char>(p[1]) == 255 &&
        static_cast<unsigned char>(p[2]) == 255) {
      white++;
    }
  }
  EXPECT_GT(white, 50);
}

TEST_F(StaticTest, FaviconHoldsNineImagesOfTheRightKinds) {
  start();
  auto r = client().Get("/favicon.ico");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/x-icon");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=86400");
  const std::string& ico = r->body;
  ASSERT_GE(ico.size(), 6u + 9 * 16);
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  ASSERT_EQ(le16(ico, 4), 9);
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
  for (int i = 0; i < 9; i++) {
    SCOPED_TRACE(sizes[i]);
    size_t e = 6 + 16 * i;
    int size = sizes[i];
    EXPECT_EQ(static_cast<unsigned char>(ico[e]), size == 256 ? 0 : size);
    EXPECT_EQ(static_cast<unsigned char>(ico[e + 1]), size == 256 ? 0 : size);
    EXPECT_EQ(le16(ico, e + 6), 32);
    std::uint32_t len = le32(ico, e + 8), off = le32(ico, e + 12);
    ASSERT_LE(static_cast<size_t>(off) + len, ico.size());
    std::string img = ico.substr(off, len);
    if (size >= 128) {
      DecodedPng png = decodePng(img);
      EXPECT_EQ(png.width, static_cast<std::uint32_t>(size));
      continue;
    }
    // A 32-bit bitmap: header with double height, pixels, then the AND mask.
    int maskStride = (size + 31) / 32 * 4;
    ASSERT_EQ(len, 40u + size * size * 4 + maskStride * size);
    EXPECT_EQ(le32(img, 0), 40u);
    EXPECT_EQ(static_cast<int>(le32(img, 4)), size);
    EXPECT_EQ(static_cast<int>(le32(img, 8)), size * 2);
    EXPECT_EQ(le16(img, 14), 32);
    // Bottom-left pixel (first stored) is a transparent corner, and its mask bit is set.
    EXPECT_EQ(img[40 + 3], 0);
    EXPECT_TRUE(static_cast<unsigned char>(img[40 + size * size * 4]) & 0x80);
    // The middle of the image is opaque.
    size_t mid = 40 + ((size / 2) * size + size / 2) * 4;
    EXPECT_EQ(static_cast<unsigned char>(img[mid + 3]), 255);
  }
}

// Three font folders in the order of fontDirs: beside the program, in the data folder, and the
// program's own folder (where only the Persian families count).
class FontTest : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    beside = fontRoot / "beside", data = fontRoot / "data", own = fontRoot / "own";
    spit(beside + "/Shared.woff2", "from beside");
    spit(data + "/Shared.woff2", "from data");
    spit(data + "/Roboto.ttf", "roboto in data");
    spit(data + "/Notes.txt", "not a font");
    spit(data + "/NoExtension", "no");
    std::filesystem::create_directories(data + "/Folder.woff");
    spit(own + "/MyVazir-Bold.TTF", "0123456789");
    spit(own + "/Arial.ttf", "not persian");
    spit(own + "/shabnam.woff", "shabnam");
    spit(own + "/sahel.txt", "wrong extension");
  }
  void startWithFonts() { start({.fontDirs = {beside, data, own}}); }

  TempDir fontRoot{"web-fonts"};
  std::string beside, data, own;
};

TEST_F(FontTest, CatalogueOrderPatternAndDuplicates) {
  startWithFonts();
  std::map<std::string, std::string> want = {
      {"Shared.woff2", beside + "/Shared.woff2"},
      {"Roboto.ttf", data + "/Roboto.ttf"},
      {"MyVazir-Bold.TTF", own + "/MyVazir-Bold.TTF"},
      {"shabnam.woff", own + "/shabnam.woff"},
  };
  EXPECT_EQ(app->fonts(), want);
}

TEST_F(FontTest, PatternAppliesOnlyToTheLastFolder) {
  // A folder that cannot be listed is skipped.
  start({.fontDirs = {fontRoot / "missing", own, data}});
  auto got = app->fonts();
  EXPECT_TRUE(got.contains("Arial.ttf"));   // the own folder is not last here
  EXPECT_FALSE(got.contains("Roboto.ttf"));  // the data folder is, and Roboto matches no family
  EXPECT_FALSE(got.contains("Shared.woff2"));
}

TEST_F(FontTest, InfoListsFontsSortedByBytes) {
  startWithFonts();
  auto r = client().Get("/api/info");
  ASSERT_TRUE(r);
  json info = bodyJson(r);
  EXPECT_EQ(info["fonts"], json({"MyVazir-Bold.TTF", "Roboto.ttf", "Shared.woff2", "shabnam.woff"}));
}

TEST_F(FontTest, FontFilesAreServedWithTypeCacheAndFirstFolderWins) {
  startWithFonts();
  auto cli = client();
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  };
  const Case cases[] = {
      {"/fonts/MyVazir-Bold.TTF", 200, "font/ttf", "0123456789"},
      {"/fonts/Shared.woff2", 200, "font/woff2", "from beside"},
      {"/fonts/shabnam.woff", 200, "font/woff", "shabnam"},
      {"/fonts/Arial.ttf", 404, "", ""},
      {"/fonts/myvazir-bold.ttf", 404, "", ""},
      {"/fonts/Notes.txt", 404, "", ""},
      {"/fonts/", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = cli.Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r->body, R"({"error":"not found"})");
      continue;
    }
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=86400");
  }
}

TEST_F(FontTest, LastModifiedConditionalRequestsAndRanges) {
  std::string font = own + "/MyVazir-Bold.TTF";
  timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(font.c_str(), times), 0);
  startWithFonts();
  auto cli = client();
  const std::string path = "/fonts/MyVazir-Bold.TTF";

  auto plain = cli.Get(path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");

  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"same date", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304, ""},
      {"later date", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304, ""},
      {"earlier date", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, "0123456789"},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789"},
      {"range", {{"Range", "bytes=2-5"}}, 206, "2345"},
      {"suffix range", {{"Range", "bytes=-3"}}, 206, "789"},
      {"range past the end", {{"Range", "bytes=50-60"}}, 416, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = cli.Get(path, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 416) EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->get_header_value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  }
}

TEST_F(FontTest, FontDroppedInWhileRunningIsFoundAtTheNextRequest) {
  startWithFonts();
  auto cli = client();
  EXPECT_EQ(cli.Get("/fonts/Late.otf")->status, 404);
  spit(data + "/Late.otf", "late");
  auto r = cli.Get("/fonts/Late.otf");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "font/otf");
}

}  // namespace
}  // namespace zozuv::testing
