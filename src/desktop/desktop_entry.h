#pragma once
// The text of a desktop entry (the freedesktop.org Desktop Entry format) that starts this
// program at log-on.
#include <string>
#include <string_view>

namespace zozuv {

// One argument of an Exec key: always in double quotes, with the quoting rules' escapes
// ("\"", "`", "$", "\\") and a literal "%" doubled, then written as a string value (a
// backslash doubled again, line breaks and tabs as \n, \r, \t).
std::string execArgument(std::string_view arg);

// The whole entry for the program at `exe`, started with --no-browser.
std::string autostartEntry(std::string_view exe);

}  // namespace zozuv
