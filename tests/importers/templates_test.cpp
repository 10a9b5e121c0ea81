// The two template files: the CSV byte for byte, the workbook part by part as Python's zipfile
// and openpyxl see it, and the XML escaping of cell texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "importers/templates.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

TEST(Templates, CSVBytes) {
  EXPECT_EQ(templateCSV(),
            "\xEF\xBB\xBF"
            "IP یا آدرس,نام دستگاه (اختیاری)\r\n"
            "192.168.1.1,Router-Main\r\n"
            "192.168.1.10,Switch-Floor1\r\n"
            "10.0.0.5,Server-DB\r\n"
            "8.8.8.8,Google-DNS\r\n"
            "www.example.com,Website\r\n");
}

std::string python(const std::string& script, const std::string& arg) {
  TempDir dir("template-py");
  std::string file = dir / "check.py";
  spit(file, script);
  std::string cmd = "/usr/bin/python3 " + file + " " + arg + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
}

TEST(Templates, WorkbookParts) {
  TempDir dir("template");
  std::string path = dir / "Zozuv-devices.xlsx";
  spit(path, templateXLSX());
  EXPECT_EQ(templateXLSX(), templateXLSX()) << "the same file every time";

  // The parts in their order, each deflated, and the sheet as written.
  std::string listing = python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type)
print(z.read("xl/worksheets/sheet1.xml").decode())
)",
                               path);
  EXPECT_EQ(listing,
            "[Content_Types].xml 8\n"
            "_rels/.rels 8\n"
            "xl/workbook.xml 8\n"
            "xl/_rels/workbook.xml.rels 8\n"
            "xl/styles.xml 8\n"
            "xl/worksheets/sheet1.xml 8\n"
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<sheetViews><sheetView rightToLeft=\"0\" workbookViewId=\"0\">"
            "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"
            "<cols><col min=\"1\" max=\"1\" width=\"24\" customWidth=\"1\"/>"
            "<col min=\"2\" max=\"2\" width=\"32\" customWidth=\"1\"/></cols><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t>IP یا آدرس</t></is></c>"
            "<c r=\"B1\" t=\"inlineStr\" s=\"1\"><is><t>نام دستگاه (اختیاری)</t></is></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>192.168.1.1</t></is></c>"
            "<c r=\"B2\" t=\"inlineStr\"><is><t>Router-Main</t></is></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>192.168.1.10</t></is></c>"
            "<c r=\"B3\" t=\"inlineStr\"><is><t>Switch-Floor1</t></is></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>10.0.0.5</t></is></c>"
            "<c r=\"B4\" t=\"inlineStr\"><is><t>Server-DB</t></is></c></row>"
            "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>8.8.8.8</t></is></c>"
            "<c r=\"B5\" t=\"inlineStr\"><is><t>Google-DNS</t></is></c></row>"
            "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>www.example.com</t></is></c>"
            "<c r=\"B6\" t=\"inlineStr\"><is><t>Website</t></is></c></row>"
            "</sheetData></worksheet>\n");

  // What a spreadsheet program makes of it: the sheet, the frozen header in bold white on blue,
  // the column widths, the texts.
  std::string seen = python(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
print(wb.sheetnames, ws.freeze_panes, ws.sheet_view.rightToLeft)
print(ws.column_dimensions["A"].width, ws.column_dimensions["B"].width)
h = ws["A1"]
print(h.font.name, h.font.sz, h.font.b, h.font.color.rgb, h.fill.fill_type, h.fill.fgColor.rgb)
d = ws["A2"]
print(d.font.name, d.font.b, d.fill.fill_type)
for row in ws.iter_rows(values_only=True):
    print("|".join(row))
)",
                            path);
  EXPECT_EQ(seen,
            "['Devices'] A2 False\n"
            "24.0 32.0\n"
            "Tahoma 11.0 True FFFFFFFF solid FF0B63C4\n"
            "Tahoma False None\n"
            "IP یا آدرس|نام دستگاه (اختیاری)\n"
            "192.168.1.1|Router-Main\n"
            "192.168.1.10|Switch-Floor1\n"
            "10.0.0.5|Server-DB\n"
            "8.8.8.8|Google-DNS\n"
            "www.example.com|Website\n");
}

TEST(Templates, XmlEscape) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'q'", "&#34;q&#34; &#39;q&#39;"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {"روتر", "روتر"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"\x01\x1F", "\uFFFD\uFFFD"},
      {"\xEF\xBF\xBE", "\uFFFD"},  // U+FFFE is no XML character
      {"\xFF", "\uFFFD"},          // invalid UTF-8
      {"\U0001F600", "\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEsc(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zozuv
