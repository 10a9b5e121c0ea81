// The FTP control connection's replies as the upload reads them: lines cut from bytes that
// arrive in any pieces, single and multi-line replies, and the ports of passive-mode answers.
#include "backup/ftp_reply.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace zozuv {
namespace {

// Every line of `bytes` fed in pieces of `piece` bytes, then what is left over.
std::vector<std::string> linesOf(const std::string& bytes, std::size_t piece, std::string* error = nullptr) {
  FtpLines lines;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    lines.add(std::string_view(bytes).substr(at, piece));
    for (;;) {
      auto line = lines.next();
      if (!line) {
        if (error) *error = line.error().text;
        return out;
      }
      if (!*line) break;
      out.push_back(std::move(**line));
    }
  }
  return out;
}

TEST(FtpLines, CutAtLineFeedsWithTheCarriageReturnBeforeThemDropped) {
  const std::string bytes = "220-a\r\n\r\n220 b\nx\ry\r\n500 no end";
  const std::vector<std::string> want{"220-a", "", "220 b", "x\ry"};
  for (std::size_t piece : {1, 2, 3, 7, 4096}) EXPECT_EQ(linesOf(bytes, piece), want) << piece;
}

TEST(FtpLines, TextWithoutALineFeedPastTheLongestReplyLineIsNoReply) {
  for (std::size_t piece : {1000, 4096}) {
    std::string error;
    EXPECT_EQ(linesOf("200 ok\r\n" + std::string(8193, 'x'), piece, &error), std::vector<std::string>{"200 ok"});
    EXPECT_EQ(error, kMsgBadFtpReply) << piece;
  }
  std::string error;
  EXPECT_EQ(linesOf(std::string(8192, 'x'), 4096, &error).size(), 0u);
  EXPECT_EQ(error, "") << "8192 bytes may still end in a line feed";
}

// Replies read from a list of lines; reading past its end fails with "EOF".
std::expected<FtpReply, FtpRefusal> replyOf(std::deque<std::string> lines, std::size_t* left = nullptr) {
  auto r = readFtpReply([&]() -> Result<std::string> {
    if (lines.empty()) return fail("EOF");
    std::string l = lines.front();
    lines.pop_front();
    return l;
  });
  if (left) *left = lines.size();
  return r;
}

TEST(FtpReplyRead, SingleAndMultiLineReplies) {
  struct Case {
    std::deque<std::string> lines;
    int code;
    std::string text;
    std::size_t left;  // lines not read
  };
  const Case cases[] = {
      {{"220 ready  ", "next"}, 220, "ready", 1},
      {{"200 "}, 200, "", 0},
      {{"230x logged in"}, 230, "logged in", 0},  // the fourth character is not read as text
      {{"220-Welcome", " to the server", "220-still going", "220 Ready"}, 220, "Welcome Ready", 0},
      {{"220-", "220 "}, 220, "", 0},
      {{"220-first", "221 other code", "220 last", "after"}, 220, "first last", 1},
      {{"220-first", "220last"}, 0, "", 0},  // no blank after the code: not the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    std::size_t left = 99;
    auto r = replyOf(c.lines, &left);
    if (c.code == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().reply.code, 220) << "the reply read so far comes with the error";
      EXPECT_EQ(r.error().error.text, "EOF");
      continue;
    }
    ASSERT_TRUE(r) << r.error().error.text;
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(left, c.left);
  }
}

TEST(FtpReplyRead, LinesThatAreNoReply) {
  for (const char* line : {"", "22", "220", "2x0 ready", "abc def", "-220 x"}) {
    auto r = replyOf({line});
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().error.text, kMsgBadFtpReply) << line;
    EXPECT_EQ(r.error().reply.code, 0);
  }
  auto none = replyOf({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error.text, "EOF");
}

TEST(FtpPassive, PortsOfEpsvAndPasvAnswers) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> epsv, pasv;
  };
  const Case cases[] = {
      {"Entering Extended Passive Mode (|||40001|)", 40001, std::nullopt},
      {"EPSV ok (|||65535|)", 65535, std::nullopt},
      {"(|||0|)", std::nullopt, std::nullopt},
      {"(|||65536|)", std::nullopt, std::nullopt},
      {"(|||99999999999999999999|)", std::nullopt, std::nullopt},
      {"(||1|2|)", std::nullopt, std::nullopt},
      {"Entering Passive Mode (127,0,0,1,156,65)", std::nullopt, 156 * 256 + 65},
      {"=10,1,2,3,255,255", std::nullopt, 65535},
      {"(192,168,1,9,0,21)", std::nullopt, 21},  // the address is never read
      {"(1,2,3,4,0,0)", std::nullopt, std::nullopt},
      {"(1,2,3,4,256,1)", std::nullopt, std::nullopt},
      {"(1,2,3,4,1,256)", std::nullopt, std::nullopt},
      {"(1,2,3,4,5)", std::nullopt, std::nullopt},
      {"(99999999999,2,3,4,5,6)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(epsvPort(c.text), c.epsv) << c.text;
    EXPECT_EQ(pasvPort(c.text), c.pasv) << c.text;
  }
}

}  // namespace
}  // namespace zozuv
