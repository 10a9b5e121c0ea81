#pragma once
// Desktop services around the page: notices, the page's app window, start at log-on.
// On Linux: log line + standard error, a zenity box when a display is present; an installed
// Chromium/Chrome/Edge as an app window, else xdg-open.
#include <string>

namespace zozuv {

enum class BoxIcon { error, info };

// Logs the text and writes it to standard error; also shows a zenity box when a display is
// present and zenity exists, and then waits until the user closes it.
void messageBox(const std::string& text, BoxIcon icon);
// messageBox with the information icon.
void showInfo(const std::string& text);
// Opens the page; returns at once, silent on failure.
void openUI(const std::string& address);
// Gives the page window the program's identity; on Linux the --class of openUI does that.
void watchWindowIcons();

}  // namespace zozuv
