#pragma once
// Words the web routes show to the user, shared by more than one route file.
namespace zozuv {

inline constexpr const char* kMsgBadRequest = "درخواست نامعتبر";
inline constexpr const char* kMsgInternal = "خطای داخلی: ";

}  // namespace zozuv
