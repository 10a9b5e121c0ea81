#include "web/export_csv.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "common/jalali.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/utf8.h"
#include "monitor/monitor.h"
#include "common/text.h"
#include "web/app.h"

namespace zozuv {
namespace {

constexpr const char* kReplied = "پاسخ";
constexpr const char* kNoReply = "بیپاسخ";

bool needsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return isUnicodeSpace(decodeUtf8(f, 0).cp);
}

constexpr size_t kRowsPerChunk = 4096;

}  // namespace

std::string csvRecord(std::initializer_list<std::string_view> fields) {
  std::string out;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    first = false;
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

std::string rttText(double rtt) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, round(3, rtt), std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

std::string gregorianLocal(double ts) { return formatLocalTime(ts, "{:%Y-%m-%d %H:%M:%S}"); }

std::string sampleRecord(const Sample& s) {
  bool replied = !std::isnan(s.rtt);
  return csvRecord({jalali(s.ts, true), replied ? rttText(s.rtt) : "", replied ? kReplied : kNoReply,
                    gregorianLocal(s.ts)});
}

std::string safeFileName(std::string_view text) {
  std::string out;
  for (char c : trimSpace(text)) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out += '-';
        break;
      case ' ':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  if (out.empty()) return "device";
  return firstChars(out, 60);
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '$' || c == '&' || c == '+';
    if (keep && c < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string exportDisposition(const std::string& name, const std::string& host, double now) {
  std::string stamp = jalaliStamp(now);
  std::string ascii = "ping-" + safeFileName(host) + "-" + stamp + ".csv";
  std::string utf8 = "لاگ-" + safeFileName(name) + "-" + stamp + ".csv";
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percentEncode(utf8);
}

Status App::getExportCSV(const httplib::Request& req, httplib::Response& res) {
  auto id = qInt(req, "id");
  if (!id) return std::unexpected(id.error());
  double now = nowF();
  double range = qFloat(req, "range", 86400);
  double to = qFloat(req, "to", now + 1);
  double from = qFloat(req, "from", now - range);
  auto [name, host] = mon_.targetLabel(*id);

  std::string head = "\xEF\xBB\xBF";
  head += csvRecord({"دستگاه", name, host});
  head += csvRecord({"از", jalali(from, true), "تا", jalali(std::min(to, now), true)});
  head += csvRecord({"تاریخ و ساعت (شمسی)", "تأخیر (ms)", "وضعیت", "میلادی"});

  // The rows are written out as they are formatted, so a span of years never sits in memory
  // as text; only the samples themselves are held.
  struct Export {
    std::string head;
    std::vector<Sample> samples;
    size_t next = 0;
  };
  auto exp = std::make_shared<Export>(Export{std::move(head), mon_.samplesRange(*id, from, to)});
  res.status = 200;
  res.set_chunked_content_provider("text/csv; charset=utf-8", [exp](size_t, httplib::DataSink& sink) {
    try {
      std::string chunk = std::move(exp->head);
      exp->head.clear();
      size_t end = std::min(exp->samples.size(), exp->next + kRowsPerChunk);
      for (; exp->next < end; exp->next++) chunk += sampleRecord(exp->samples[exp->next]);
      if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
      if (exp->next >= exp->samples.size()) sink.done();
      return true;
    } catch (const std::exception& e) {
      logLine(std::string("panic: ") + e.what());
      return false;
    }
  });
  setHeader(res, "Content-Disposition", exportDisposition(name, host, now));
  return {};
}

}  // namespace zozuv
