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
// The box of messageBox without the log line: standard error and the zenity box only. For
// texts that must never reach the log file (a page password), and for callers that have
// logged the text in a form of their own.
void showBox(const std::string& text, BoxIcon icon);
// Opens the page; returns at once, silent on failure.
void openUI(const std::string& address);
// Gives the page window the program's identity; on Linux the --class of openUI does that.
void watchWindowIcons();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is known.
std::string userConfigDir();

}  // namespace zozuv
