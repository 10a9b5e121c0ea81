#include "desktop/desktop_entry.h"

namespace zozuv {

std::string execArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string value's own escapes come on top of the quoting.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostartEntry(std::string_view exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zozuv\n"
         "Comment=Pings the hosts of your network and shows when they go down\n"
         "Exec=" + execArgument(exe) + " --no-browser\n"
         "Icon=zozuv\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace zozuv
