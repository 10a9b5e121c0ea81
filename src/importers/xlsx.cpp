#include "importers/xlsx.h"

#include <archive.h>
#include <archive_entry.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

namespace zozuv {
namespace {

constexpr const char* kMsgNotXLSX = "فایل اکسل خراب است یا xlsx نیست";
constexpr const char* kMsgNoSheet = "برگهای در فایل اکسل پیدا نشد";
constexpr const char* kMsgBadSheet = "برگه اکسل خوانده نشد";
constexpr int kMaxColumn = 200;  // GS

// A ZIP archive in memory, read through its central directory. Each pass starts afresh, so
// parts can be taken in any order.
class ZipParts {
 public:
  explicit ZipParts(std::string_view bytes) : bytes_(bytes) {}

  // The names of the archive's regular files; none when it is no readable ZIP.
  std::optional<std::set<std::string>> names() const {
    Reader r(bytes_);
    if (!r.ok()) return std::nullopt;
    std::set<std::string> out;
    for (;;) {
      archive_entry* e = nullptr;
      int st = archive_read_next_header(r.a, &e);
      if (st == ARCHIVE_EOF) return out;
      if (st != ARCHIVE_OK && st != ARCHIVE_WARN) return out.empty() ? std::nullopt : std::optional(out);
      const char* name = archive_entry_pathname(e);
      if (name && archive_entry_filetype(e) == AE_IFREG) out.insert(name);
    }
  }

  // A part's bytes; none when it is missing, larger than 50 MiB or cannot be read whole.
  std::optional<std::string> read(const std::string& want) const {
    Reader r(bytes_);
    if (!r.ok()) return std::nullopt;
    for (;;) {
      archive_entry* e = nullptr;
      int st = archive_read_next_header(r.a, &e);
      if (st != ARCHIVE_OK && st != ARCHIVE_WARN) return std::nullopt;
      const char* name = archive_entry_pathname(e);
      if (!name || want != name || archive_entry_filetype(e) != AE_IFREG) continue;
      if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(kMaxWorkbookPart))
        return std::nullopt;
      // The declared size is only a claim: the decoded bytes are counted as they come.
      std::string data;
      for (;;) {
        const void* buf = nullptr;
        size_t n = 0;
        la_int64_t offset = 0;
        int rs = archive_read_data_block(r.a, &buf, &n, &offset);
        if (rs == ARCHIVE_EOF) return data;
        if (rs != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) != data.size()) return std::nullopt;
        if (data.size() + n > kMaxWorkbookPart) return std::nullopt;
        data.append(static_cast<const char*>(buf), n);
      }
    }
  }

 private:
  struct Reader {
    explicit Reader(std::string_view bytes) : a(archive_read_new()) {
      opened = a && archive_read_support_format_zip_seekable(a) == ARCHIVE_OK &&
               archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK;
    }
    ~Reader() {
      if (a) archive_read_free(a);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool ok() const { return opened; }
    struct archive* a;
    bool opened = false;
  };

  std::string_view bytes_;
};

// Element names compared without their namespace prefix: "x:row" is a row as well.
std::string_view localName(const char* name) {
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool is(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && localName(n.name()) == local;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (auto c : n.children())
    if (is(c, local)) return c;
  return {};
}

// The text of a "t" element, then the "t" texts of the "r" runs, as a string item or an
// inline string holds them.
void appendRichText(const pugi::xml_node& item, std::string& out) {
  if (auto t = child(item, "t")) out += t.text().get();
  for (auto r : item.children()) {
    if (!is(r, "r")) continue;
    if (auto t = child(r, "t")) out += t.text().get();
  }
}

bool parseXML(pugi::xml_document& doc, std::string& text) {
  // Whitespace-only text is kept where it is the only content of an element ("<t> </t>").
  unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
  return doc.load_buffer_inplace(text.data(), text.size(), flags, pugi::encoding_utf8).status == pugi::status_ok;
}

// Shared strings in one buffer with their ends: a million short items cost little memory.
struct SharedStrings {
  std::string text;
  std::vector<std::size_t> ends;
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

SharedStrings readSharedStrings(const ZipParts& zip) {
  SharedStrings ss;
  auto part = zip.read("xl/sharedStrings.xml");
  if (!part) return ss;
  pugi::xml_document doc;
  if (!parseXML(doc, *part)) return ss;
  pugi::xml_node root = doc.document_element();
  for (auto si : root.children()) {
    if (!is(si, "si")) continue;
    appendRichText(si, ss.text);
    ss.ends.push_back(ss.text.size());
  }
  return ss;
}

// The part of the workbook's first sheet as its relationships name it; empty when they do not.
std::string firstSheetTarget(const ZipParts& zip) {
  auto wb = zip.read("xl/workbook.xml");
  auto rels = zip.read("xl/_rels/workbook.xml.rels");
  if (!wb || !rels) return {};
  pugi::xml_document wbDoc, relDoc;
  if (!parseXML(wbDoc, *wb) || !parseXML(relDoc, *rels)) return {};
  pugi::xml_node sheet = child(child(wbDoc.document_element(), "sheets"), "sheet");
  if (!sheet) return {};
  std::string id;
  for (auto a : sheet.attributes()) {
    // r:id, whatever prefix the writer gave the relationships namespace.
    std::string_view n(a.name());
    if (n.size() > 3 && n.ends_with(":id")) {
      id = a.value();
      break;
    }
  }
  if (id.empty()) return {};
  for (auto rel : relDoc.document_element().children()) {
    if (!is(rel, "Relationship") || id != rel.attribute("Id").value()) continue;
    std::string target = rel.attribute("Target").value();
    if (target.starts_with("/")) target.erase(0, 1);
    if (!target.starts_with("xl/")) target = "xl/" + target;
    return target;
  }
  return {};
}

// The column of a cell reference ("C7" is 2); -1 for a reference that does not start with a
// capital letter, and something above kMaxColumn for one too far to the right.
int columnOf(std::string_view ref) {
  if (ref.empty() || ref[0] < 'A' || ref[0] > 'Z') return -1;
  int col = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    if (col > kMaxColumn + 1) return kMaxColumn + 1;
  }
  return col - 1;
}

std::optional<std::size_t> indexOf(std::string_view v) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

}  // namespace

Result<ListRows> readXLSX(std::string_view bytes) {
  ZipParts zip(bytes);
  auto names = zip.names();
  if (!names) return fail(kMsgNotXLSX);

  std::string sheetName = firstSheetTarget(zip);
  if (sheetName.empty() || !names->contains(sheetName)) {
    sheetName.clear();
    for (const auto& n : *names) {
      if (n.starts_with("xl/worksheets/") && n.ends_with(".xml")) {
        sheetName = n;  // the set is in byte order: the first such name
        break;
      }
    }
    if (sheetName.empty()) return fail(kMsgNoSheet);
  }

  SharedStrings shared = readSharedStrings(zip);
  auto sheetPart = zip.read(sheetName);
  if (!sheetPart) return fail(kMsgBadSheet);
  pugi::xml_document doc;
  if (!parseXML(doc, *sheetPart)) return fail(kMsgBadSheet);

  RowCollector rows;
  std::size_t copied = 0;  // text bytes copied into cells so far
  pugi::xml_node data = child(doc.document_element(), "sheetData");
  for (auto rowNode : data.children()) {
    if (!is(rowNode, "row")) continue;
    ListRow row;
    std::size_t bytesInRow = 0;
    int position = 0;
    bool fits = true;
    for (auto c : rowNode.children()) {
      if (!is(c, "c")) continue;
      int here = position++;
      pugi::xml_attribute ref = c.attribute("r");
      int col = ref && *ref.value() ? columnOf(ref.value()) : here;
      if (col < 0 || col > kMaxColumn) continue;
      std::string_view type = c.attribute("t").value();
      std::string_view v = child(c, "v").text().get();
      // Shared strings are copied only once the row is known to have room for them.
      std::string inlined;
      std::string_view value = v;
      if (type == "s") {
        if (auto i = indexOf(v); i && *i < shared.size()) value = shared.at(*i);
      } else if (type == "inlineStr") {
        appendRichText(child(c, "is"), inlined);
        value = inlined;
      }
      // Every copy counts, also one that a later cell of the same column replaces: a row of
      // a million references to one long shared string costs no more than the budget.
      std::size_t cells = std::max(row.size(), static_cast<std::size_t>(col) + 1);
      if (!rows.hasRoom(cells, bytesInRow + value.size()) || value.size() > RowCollector::kMaxTextBytes - copied) {
        fits = false;
        break;
      }
      if (row.size() <= static_cast<std::size_t>(col)) row.resize(col + 1);
      bytesInRow += value.size();
      copied += value.size();
      row[col] = std::string(value);
    }
    if (!fits || !rows.add(std::move(row))) break;
  }
  return rows.take();
}

}  // namespace zozuv
