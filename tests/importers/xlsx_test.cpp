// The Excel reader on workbooks written by real tools (openpyxl, xlsxwriter, LibreOffice), on
// the part layouts other writers use, and on workbooks made to expand in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "importers/host_list.h"
#include "importers/preview.h"
#include "importers/templates.h"
#include "importers/xlsx.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Workbooks : public testing::Test {
 protected:
  // A workbook of the given kind from tests/importers/workbooks.py.
  std::string make(const std::string& kind) {
    std::string out = dir / (kind + ".xlsx");
    std::string cmd = std::string("/usr/bin/python3 ") + ZOZUV_SOURCE_DIR + "/tests/importers/workbooks.py " + kind + " " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(out);
  }

  TempDir dir{"xlsx"};
};

Rows rowsOf(const Result<ListRows>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? *r : Rows{};
}

TEST_F(Workbooks, InlineStringsAndNumbersFromOpenpyxl) {
  // Row 4 has no row element: the rows close up; B and D leave A and C empty.
  EXPECT_EQ(rowsOf(readXLSX(make("openpyxl_devices"))), (Rows{
                                                            {"IP", "نام"},
                                                            {"192.168.1.1", "روتر اصلی"},
                                                            {"192.168.1.2", "8080"},
                                                            {"", "only B", "", "and D"},
                                                            {"  10.0.0.7  ", "2.5"},
                                                        }));
}

TEST_F(Workbooks, SharedStringsWithRichTextFromXlsxwriter) {
  Rows rows = rowsOf(readXLSX(make("xlsxwriter_rich")));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Host", "Name"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"10.0.0.1", "Core Router"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"10.0.0.2", "سوئیچ طبقه دوم"}));
  // Column GS (200) is the last one read; GT is left out.
  std::vector<std::string> fourth(201);
  fourth[0] = "10.0.0.1";
  fourth[200] = "in GS";
  EXPECT_EQ(rows[3], fourth);
  std::vector<std::string> fifth(28);
  fifth[27] = "in AB";
  EXPECT_EQ(rows[4], fifth);
}

TEST_F(Workbooks, TheFirstSheetAsTheRelationshipsNameIt) {
  struct Case {
    const char* kind;
    const char* firstCell;
  };
  const Case cases[] = {
      {"swapped_absolute", "10.1.1.1"},  // "/xl/worksheets/sheet2.xml" holds the first sheet
      {"prefixed_target", "10.2.2.2"},   // "xl/worksheets/sheet2.xml", the sheets reordered
      {"no_rels", "10.2.2.2"},           // sheet2.xml comes before sheet3.xml in byte order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(rowsOf(readXLSX(make(c.kind))), (Rows{{c.firstCell}}));
  }
}

TEST_F(Workbooks, ReferenceFormsPrefixesAndSharedIndexes) {
  std::vector<std::string> z(26);
  z[25] = "z";
  EXPECT_EQ(rowsOf(readXLSX(make("references"))), (Rows{
                                                      {"", "one+run"},
                                                      {"p0", "7", "x"},
                                                      {"zero", "", "in line"},
                                                      z,
                                                      {},
                                                  }));
}

TEST_F(Workbooks, Failures) {
  struct Case {
    const char* kind;
    const char* error;
  };
  const Case cases[] = {
      {"no_sheet", "برگهای در فایل اکسل پیدا نشد"},
      {"broken_sheet", "برگه اکسل خوانده نشد"},
      {"big_part", "برگه اکسل خوانده نشد"},
      {"not_zip", "فایل اکسل خراب است یا xlsx نیست"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto rows = readXLSX(make(c.kind));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text, c.error);
  }
  EXPECT_EQ(rowsOf(readXLSX(make("just_under"))), (Rows{{"10.0.0.1"}}));
}

TEST_F(Workbooks, SharedStringsCannotMultiplyIntoMemory) {
  Rows rows = rowsOf(readXLSX(make("amplified")));
  std::size_t bytes = 0;
  for (const auto& r : rows)
    for (const auto& c : r) bytes += c.size();
  EXPECT_LE(bytes, RowCollector::kMaxTextBytes);
  EXPECT_GT(rows.size(), 10u) << "the rows within the budget are kept";
  EXPECT_LT(rows.size(), 200u);
}

TEST_F(Workbooks, ReplacedCellsCountTowardTheBudget) {
  // Without a bound on the copies this would copy a terabyte; reading stops at the budget.
  Rows rows = rowsOf(readXLSX(make("overwritten")));
  EXPECT_TRUE(rows.empty());
}

TEST_F(Workbooks, ACSVConvertedByLibreOffice) {
  std::string csv = dir / "office.csv";
  spit(csv, "IP,نام دستگاه\n192.168.1.1,روتر\n192.168.1.20,Printer\n");
  // A profile of its own, so that no other LibreOffice instance is asked to do the work; the
  // text read as UTF-8 (filter options: comma, double quote, character set 76).
  std::string cmd = "HOME=" + dir.str() + " libreoffice --headless -env:UserInstallation=file://" + dir.str() +
                    "/lo --infilter=CSV:44,34,76 --convert-to xlsx --outdir " + dir.str() + " " + csv + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string bytes = slurp(dir / "office.xlsx");
  auto rows = readRows("office.xlsx", bytes);
  EXPECT_EQ(rowsOf(rows), (Rows{{"IP", "نام دستگاه"}, {"192.168.1.1", "روتر"}, {"192.168.1.20", "Printer"}}));
  std::vector<std::string> got;
  for (const auto& it : rowsToItems(*rows, {})) got.push_back(std::to_string(it.line) + " " + it.host + " " + it.name);
  EXPECT_EQ(got, (std::vector<std::string>{"2 192.168.1.1 روتر", "3 192.168.1.20 Printer"}));
}

TEST_F(Workbooks, OwnTemplateReadsBack) {
  EXPECT_EQ(rowsOf(readRows("Zozuv-devices.xlsx", templateXLSX())), (Rows{
                                                                      {"IP یا آدرس", "نام دستگاه (اختیاری)"},
                                                                      {"192.168.1.1", "Router-Main"},
                                                                      {"192.168.1.10", "Switch-Floor1"},
                                                                      {"10.0.0.5", "Server-DB"},
                                                                      {"8.8.8.8", "Google-DNS"},
                                                                      {"www.example.com", "Website"},
                                                                  }));
}

}  // namespace
}  // namespace zozuv
