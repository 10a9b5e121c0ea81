#include "importers/mws.h"

#include <gtest/gtest.h>

#include "multiping_writer.h"

namespace zozuv {
namespace {

std::vector<std::pair<std::string, std::string>> targetsOf(const mwsFile& f) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : f.Targets) out.emplace_back(t.host, t.name);
  return out;
}

using Targets = std::vector<std::pair<std::string, std::string>>;

TEST(ParseMWS, AUtf16WorkspaceWithANumberingGap) {
  std::string text =
      "; saved by MultiPing\r\n[Targets]\r\nCount=2\r\nDest1=192.168.1.1 Main router\r\n"
      "Dest3=10.0.0.5\r\n[Graph]\r\nTimeGraphTime=30\r\n";
  auto f = parseMWS(mpwrite::utf16le(text));
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(targetsOf(*f), (Targets{{"192.168.1.1", "Main router"}, {"10.0.0.5", ""}}));
  EXPECT_EQ(f->GraphMinutes, 30);
  EXPECT_TRUE(f->Frames.empty());
}

TEST(ParseMWS, TargetEntriesUpToCountWithGapsThenWhileTheyContinue) {
  struct Case {
    const char* what;
    std::string targets;
    Targets want;
  } cases[] = {
      {"beyond Count while unbroken", "Count=1\nDest1=a\nDest2=b\nDest3=c\nDest5=e\n", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"no Count: from 1 while unbroken", "Dest1=a\nDest2=b\nDest4=d\n", {{"a", ""}, {"b", ""}}},
      {"Count not a number counts as 0", "Count=two\nDest2=b\nDest1=a\n", {{"a", ""}, {"b", ""}}},
      {"a gap within Count is skipped", "Count=4\nDest4=d\nDest2=b\n", {{"b", ""}, {"d", ""}}},
      {"only 50 beyond Count", "Count=0\n" + [] {
         std::string s;
         for (int n = 1; n <= 52; ++n) s += "Dest" + std::to_string(n) + "=h" + std::to_string(n) + "\n";
         return s;
       }(), [] {
         Targets t;
         for (int n = 1; n <= 50; ++n) t.emplace_back("h" + std::to_string(n), "");
         return t;
       }()},
      {"a huge Count costs nothing", "Count=2000000000\nDest7=g\nDest1999999999=z\n", {{"g", ""}, {"z", ""}}},
      {"keys only in plain decimal", "Count=3\nDest01=x\nDest+2=y\nDest3=c\n", {{"c", ""}}},
      {"empty host skipped", "Count=2\nDest1= \nDest2=b two  words \n", {{"b", "two  words"}}},
      {"a repeated key keeps the last value", "Count=1\nDest1=a\nDest1=b B\n", {{"b", "B"}}},
      {"a repeated section continues", "Count=2\nDest1=a\n[Other]\nDest2=no\n[Targets]\nDest2=b\n", {{"a", ""}, {"b", ""}}},
      {"key and value trimmed, lines without = ignored", "  Count = 2 \nDest1 =\t 10.0.0.1   Desk PC \nnonsense\n",
       {{"10.0.0.1", "Desk PC"}}},
  };
  for (const auto& c : cases) {
    auto f = parseMWS("Dest9=before any section\n[Targets]\n" + c.targets);
    ASSERT_TRUE(f) << c.what << ": " << f.error().text;
    EXPECT_EQ(targetsOf(*f), c.want) << c.what;
  }
}

TEST(ParseMWS, FloatingGraphFramesInFileOrder) {
  auto f = parseMWS(
      "[Targets]\nDest1=a\n"
      "[FloatingGraphFrame2]\nHost1=b\nLeft=10\nTop=-5\nWidth=100\nHeight=40\nTimeGraphTime=60\n"
      "[FloatingGraphFrames]\nHost1=not a frame\n"
      "[FloatingGraphFrame1]\nHost1=a\nLeft=1e3\nTop=+4\nWidth=99999999999\nHeight=\n"
      "[FloatingGraphFrame3]\nLeft=1\n"
      "[floatinggraphframe4]\nHost1=case matters\n"
      "[FloatingGraphFrameX]\nHost1=c\nLeft=7\n");
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_EQ(f->Frames.size(), 3u);
  auto frame = [](const mwsFrame& fr) {
    return std::vector<std::int64_t>{fr.X, fr.Y, fr.W, fr.H, fr.Minutes};
  };
  EXPECT_EQ(f->Frames[0].Host, "b");
  EXPECT_EQ(frame(f->Frames[0]), (std::vector<std::int64_t>{10, -5, 100, 40, 60}));
  EXPECT_EQ(f->Frames[1].Host, "a");
  EXPECT_EQ(frame(f->Frames[1]), (std::vector<std::int64_t>{0, 4, 0, 0, 0})) << "numbers that do not parse are 0";
  EXPECT_EQ(f->Frames[2].Host, "c");
  EXPECT_EQ(f->GraphMinutes, 0);
}

TEST(ParseMWS, RefusesFilesWithoutTargets) {
  struct Case {
    const char* what;
    std::string bytes, message;
  } cases[] = {
      {"no [Targets] section", "[Graph]\nTimeGraphTime=10\n", "این فایل، فضای کاری MultiPing (.mws) نیست"},
      {"section names are case-sensitive", "[targets]\nDest1=a\n", "این فایل، فضای کاری MultiPing (.mws) نیست"},
      {"a binary file", std::string("\x00\x01\x02PK\x03\x04", 8), "این فایل، فضای کاری MultiPing (.mws) نیست"},
      {"[Targets] with no host", "[Targets]\nCount=3\nDest2=\n", "در این فایل هیچ دستگاهی پیدا نشد"},
      {"commented host", "[Targets]\n;Dest1=a\n", "در این فایل هیچ دستگاهی پیدا نشد"},
  };
  for (const auto& c : cases) {
    auto f = parseMWS(c.bytes);
    ASSERT_FALSE(f) << c.what;
    EXPECT_EQ(f.error().text, c.message) << c.what;
  }
}

}  // namespace
}  // namespace zozuv
