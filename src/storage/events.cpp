// The event log events.jsonl: one compact JSON object per line, appended as outages happen.
#include <algorithm>
#include <memory>

#include "common/json.h"
#include "storage/json_read.h"
#include "storage/record_json.h"
#include "storage/store.h"

namespace zozuv {
namespace {

constexpr size_t kMaxLine = 1 << 20;  // a longer line is skipped
constexpr size_t kChunk = 1 << 16;

// Calls take(line) for each line of file (line feed and a carriage return before it dropped)
// until the end of the file or a read error. A line longer than kMaxLine is skipped without
// being held in memory, and reading goes on after it.
template <class F>
void forEachLine(File& file, F take) {
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  std::string pending;   // the start of a line whose end is not read yet
  bool tooLong = false;  // the current line passed kMaxLine: dropped up to its line feed
  auto finish = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take(line);
  };
  for (;;) {
    auto n = file.read(chunk.get(), kChunk);
    if (!n || *n == 0) break;
    std::string_view data(chunk.get(), *n);
    for (;;) {
      size_t lf = data.find('\n');
      std::string_view piece = data.substr(0, lf);
      if (!tooLong && pending.size() + piece.size() > kMaxLine) {
        tooLong = true;
        pending.clear();
      }
      if (lf == std::string_view::npos) {
        if (!tooLong) pending.append(piece);
        break;
      }
      if (!tooLong) {
        if (pending.empty()) {
          finish(piece);
        } else {
          pending.append(piece);
          finish(pending);
          pending.clear();
        }
      }
      tooLong = false;
      data.remove_prefix(lf + 1);
    }
  }
  if (!tooLong && !pending.empty()) finish(pending);
}

// True when the file ends in the middle of a line (a torn write, or a last line without its
// line feed), so that an append must first end that line.
bool endsInsideALine(File& file) {
  auto size = file.size();
  if (!size || *size == 0) return false;
  char last = '\n';
  auto got = file.readAt(&last, 1, *size - 1);
  return got && *got == 1 && last != '\n';
}

}  // namespace

std::string encodeEvent(const Event& ev) { return dumpJson(eventJson(ev)); }

Result<Event> decodeEvent(std::string_view line) {
  auto parsed = parseJson(line);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return fail("event: not an object");
  Event ev;
  MemberReader r{*parsed};
  r("id", ev.id)("target_id", ev.target_id)("name", ev.name)("host", ev.host)("ts", ev.ts);
  r("kind", ev.kind)("duration", ev.duration)("measure", ev.measure)("value", ev.value)("limit", ev.limit);
  if (!r.status) return std::unexpected(r.status.error());
  return ev;
}

std::vector<Event> Store::LoadEvents() {
  std::vector<Event> events;
  auto file = File::open(dir_ + "/events.jsonl", OpenFor::read);
  if (!file) return events;  // no log yet: no history
  forEachLine(*file, [&](std::string_view line) {
    auto ev = decodeEvent(line);
    if (ev && ev->id >= 1) events.push_back(std::move(*ev));
  });
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.id < b.id; });
  return events;
}

Status Store::AppendEvent(const Event& ev) {
  std::string line = encodeEvent(ev) + "\n";
  std::lock_guard lock(mu_);
  std::string path = dir_ + "/events.jsonl";
  auto file = File::open(path, OpenFor::readAppend, 0644);
  if (!file) return std::unexpected(ioError("open", path, file.error()));
  // Written onto a torn last line, this event would be lost with it at the next start.
  if (endsInsideALine(*file)) line.insert(0, 1, '\n');
  auto before = file->size();
  // One write, so that a line is never interleaved with another writer's (a short one goes
  // on with the rest, which also tells why it stopped).
  auto written = file->writeAll(line);
  SysErr err = written ? 0 : written.error();
  // A disk that filled up in the middle of the line: the piece that got written comes off
  // again, so that the log keeps ending with a whole line instead of a broken one that every
  // later append would leave behind in the middle.
  if (err != 0 && before) (void)file->truncate(*before);
  if (auto closed = file->close(); !closed && err == 0) err = closed.error();
  if (err != 0) return std::unexpected(ioError("write", path, err));
  return {};
}

Status Store::RewriteEvents(const std::vector<Event>& events) {
  std::string content;
  for (const auto& ev : events) {
    content += encodeEvent(ev);
    content += '\n';
  }
  std::lock_guard lock(mu_);
  return writeAtomic(dir_ + "/events.jsonl", content);
}

}  // namespace zozuv
