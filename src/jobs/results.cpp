#include "jobs/results.h"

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

ojson portResult::toJson() const {
  return ojson{{"port", Port}, {"proto", Proto}, {"service", Service}, {"state", State}};
}

}  // namespace zozuv
