#include "importers/templates.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

#include "common/utf8.h"

namespace zozuv {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 6> kRows{{
    {"IP یا آدرس", "نام دستگاه (اختیاری)"},
    {"192.168.1.1", "Router-Main"},
    {"192.168.1.10", "Switch-Floor1"},
    {"10.0.0.5", "Server-DB"},
    {"8.8.8.8", "Google-DNS"},
    {"www.example.com", "Website"},
}};

// A field as CSV writes it: quoted only when it holds a comma, a quote or a line break, or
// begins with a blank.
std::string csvField(std::string_view f) {
  bool quote = f.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!f.empty()) quote = quote || isUnicodeSpace(decodeUtf8(f, 0).cp);
  if (!quote) return std::string(f);
  std::string out = "\"";
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string contentTypes() {
  return std::string(kXmlHead) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "</Types>";
}

std::string packageRels() {
  return std::string(kXmlHead) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/>"
         "</Relationships>";
}

std::string workbook() {
  return std::string(kXmlHead) +
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"Devices\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
         "</workbook>";
}

std::string workbookRels() {
  return std::string(kXmlHead) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
         "Target=\"styles.xml\"/>"
         "</Relationships>";
}

std::string styles() {
  return std::string(kXmlHead) +
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<fonts count=\"2\">"
         "<font><sz val=\"11\"/><name val=\"Tahoma\"/></font>"
         "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Tahoma\"/></font>"
         "</fonts>"
         "<fills count=\"3\">"
         "<fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF0B63C4\"/><bgColor indexed=\"64\"/></patternFill></fill>"
         "</fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"2\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
         "</cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "</styleSheet>";
}

std::string sheet() {
  std::string out = std::string(kXmlHead) +
                    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<sheetViews><sheetView rightToLeft=\"0\" workbookViewId=\"0\">"
                    "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                    "</sheetView></sheetViews>"
                    "<cols><col min=\"1\" max=\"1\" width=\"24\" customWidth=\"1\"/>"
                    "<col min=\"2\" max=\"2\" width=\"32\" customWidth=\"1\"/></cols>"
                    "<sheetData>";
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    int r = static_cast<int>(i) + 1;
    const char* style = i == 0 ? " s=\"1\"" : "";
    out += fmt::format(
        "<row r=\"{0}\"><c r=\"A{0}\" t=\"inlineStr\"{1}><is><t>{2}</t></is></c>"
        "<c r=\"B{0}\" t=\"inlineStr\"{1}><is><t>{3}</t></is></c></row>",
        r, style, xmlEsc(kRows[i].first), xmlEsc(kRows[i].second));
  }
  return out + "</sheetData></worksheet>";
}

// The template's parts as a deflated ZIP in memory, every entry dated 2024-01-01 (UTC) so
// that each download is the same file.
std::string zip(const std::array<std::pair<const char*, std::string>, 6>& parts) {
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  auto write = [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_option(a.get(), "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK)
    return {};
  for (const auto& [name, data] : parts) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name);
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e.get(), 1704067200, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()) ||
        archive_write_finish_entry(a.get()) != ARCHIVE_OK)
      return {};
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return {};
  return out;
}

}  // namespace

std::string templateCSV() {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& [a, b] : kRows) out += csvField(a) + "," + csvField(b) + "\r\n";
  return out;
}

std::string templateXLSX() {
  // Built once: the parts never change.
  static const std::string bytes = zip({{
      {"[Content_Types].xml", contentTypes()},
      {"_rels/.rels", packageRels()},
      {"xl/workbook.xml", workbook()},
      {"xl/_rels/workbook.xml.rels", workbookRels()},
      {"xl/styles.xml", styles()},
      {"xl/worksheets/sheet1.xml", sheet()},
  }});
  return bytes;
}

std::string xmlEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char u = decodeUtf8(text, i);
    char32_t c = u.cp;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: {
        bool allowed = u.valid && ((c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                                   (c >= 0x10000 && c <= 0x10FFFF));
        if (allowed) out.append(text.substr(i, u.len));
        else out += "\xEF\xBF\xBD";
      }
    }
    i += u.len;
  }
  return out;
}

}  // namespace zozuv
