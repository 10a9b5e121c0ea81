#pragma once
// Errors travel as values. An Error's text is what the user or the log sees; an error whose
// text is meant for the user unchanged (an "apiErr") is simply an Error made with that text.
#include <expected>
#include <string>
#include <utility>

namespace zozuv {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace zozuv
