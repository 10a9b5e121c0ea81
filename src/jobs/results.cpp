#include "jobs/results.h"

#include <cmath>

#include "common/clock.h"

namespace zozuv {
namespace {

ojson optNum(const std::optional<double>& x) { return x ? onumOrNull(*x) : ojson(nullptr); }

}  // namespace

ojson ipResult::toJson() const {
  // A result is only made for an answer, so RTT is a number; NaN would still come out as null
  // rather than spoil the whole read-out.
  ojson j{{"ip", IP}, {"rtt", onumOrNull(RTT)}, {"name", Name}};
  if (!NameSrc.empty()) j["name_src"] = NameSrc;
  j["mac"] = MAC;
  if (!Vendor.empty()) j["vendor"] = Vendor;
  if (!Kind.empty()) j["kind"] = Kind;
  if (!Info.empty()) j["info"] = Info;
  return j;
}

ojson traceHop::toJson() const {
  ojson hist(nullptr);
  if (!Hist.empty()) {
    hist = ojson::array();
    for (const auto& h : Hist) hist.push_back(optNum(h));
  }
  return ojson{{"hop", Hop},           {"ip", IP},           {"name", Name},
               {"sent", Sent},         {"recv", Recv},       {"last", optNum(Last)},
               {"best", optNum(Best)}, {"worst", optNum(Worst)}, {"avg", optNum(Avg)},
               {"hist", std::move(hist)}, {"reached", Reached}, {"note", Note}};
}

void traceHop::add(const std::string& ip, bool ok, bool reached, const std::string& note, double rtt) {
  ++Sent;
  // Only a finite time counts: anything else would spoil the sum and the mean for good.
  bool timed = ok && std::isfinite(rtt);
  if (ok) {
    if (!ip.empty()) IP = ip;
    if (timed) {
      ++Recv;
      sum += rtt;
      Last = rtt;
      if (!Best || rtt < *Best) Best = rtt;
      if (!Worst || rtt > *Worst) Worst = rtt;
      Avg = round(1, sum / static_cast<double>(Recv));
    }
    if (reached) Reached = true;
    if (!note.empty()) Note = note;
  }
  if (!timed) Last.reset();
  Hist.push_back(timed ? std::optional<double>(rtt) : std::nullopt);
  if (Hist.size() > kHistory) Hist.erase(Hist.begin(), Hist.end() - static_cast<std::ptrdiff_t>(kHistory));
}

ojson portResult::toJson() const {
  return ojson{{"port", Port}, {"proto", Proto}, {"service", Service}, {"state", State}};
}

}  // namespace zozuv
