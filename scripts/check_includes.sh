#!/usr/bin/env bash
# Fails when a source under src/ includes a header of a subsystem it may not depend on, when a
# file outside web/ and net/ includes httplib, or when a file includes a system header of POSIX
# or Linux where it may not. Platform code lives in src/os/ or in a file of its own folder
# named *_posix.cpp or *_linux.cpp (which a *_windows.cpp twin replaces); no other file, and no
# header anywhere, includes a system header of that kind. Dependencies run one way:
# common <- os <- net, jobs, storage, desktop <- monitor <- tools, alerts, backup, importers
# <- web <- startup; siblings never include each other.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    common) echo "common" ;;
    os) echo "common os" ;;
    net | jobs | storage | desktop) echo "common os $1" ;;
    monitor) echo "common os net jobs storage desktop monitor" ;;
    tools | alerts | backup | importers) echo "common os net jobs storage desktop monitor $1" ;;
    web) echo "common os net jobs storage desktop monitor tools alerts backup importers web" ;;
    startup) echo "common os net jobs storage desktop monitor tools alerts backup importers web startup" ;;
    *) echo "" ;;
  esac
}

# System headers that only platform code may include.
system_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]*|arpa/[^>]*|netinet/[^>]*|netdb\.h|poll\.h|dirent\.h|pwd\.h|grp\.h|signal\.h|csignal|spawn\.h|iconv\.h|ifaddrs\.h|net/[^>]*|linux/[^>]*|termios\.h|dlfcn\.h|pthread\.h|syslog\.h|limits\.h|errno\.h)>'
# Files that still call the system directly and are yet to move behind os/; the list only shrinks.
not_yet_moved="
src/alerts/smtp_client.cpp
src/backup/ftp.cpp
src/common/local_ip.cpp
src/common/log.cpp
src/desktop/message_box.cpp
src/importers/host_text.cpp
src/importers/preview.cpp
src/importers/text_encoding.cpp
src/net/ip_address.cpp
src/net/ip_address.h
src/net/name_cache.cpp
src/net/resolver.cpp
src/net/tcp.cpp
src/net/tcp_sweep.cpp
src/net/udp.cpp
src/startup/listener.cpp
src/startup/log_file.cpp
src/startup/running_copy.cpp
src/startup/startup.cpp
src/tools/vendor_table.cpp
src/web/app.cpp
src/web/http_server.cpp
src/web/read_routes.cpp
"

platform_file() {
  case "$1" in
    src/os/*.cpp) return 0 ;;
    src/*_posix.cpp | src/*_linux.cpp) return 0 ;;
    *) return 1 ;;
  esac
}

bad=0
while IFS= read -r file; do
  if ! platform_file "$file" && [[ "$not_yet_moved" != *$'\n'"$file"$'\n'* ]]; then
    while IFS= read -r inc; do
      echo "$file includes $inc: only src/os/ and *_posix.cpp / *_linux.cpp files may" >&2
      bad=1
    done < <(grep -Eo "$system_header" "$file" | sed 's/.*include[[:space:]]*//')
  fi
  folder=${file#src/}
  folder=${folder%%/*}
  [ "$folder" = "${file#src/}" ] && continue  # main.cpp
  ok=" $(allowed "$folder") "
  if [ "$ok" = "  " ]; then
    echo "$file: folder '$folder' has no place in the dependency order" >&2
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    if [[ "$ok" != *" $target "* ]]; then
      echo "$file includes \"$inc\": $folder may not depend on $target" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
  if [ "$folder" != web ] && [ "$folder" != net ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]httplib\.h[>"]' "$file"; then
    echo "$file includes httplib: only web/ and net/ may" >&2
    bad=1
  fi
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

for file in $not_yet_moved; do
  if [ ! -f "$file" ] || ! grep -Eq "$system_header" "$file"; then
    echo "$file no longer includes a system header: take it off the list of files yet to move" >&2
    bad=1
  fi
done

if [ "$bad" -ne 0 ]; then exit 1; fi
echo "includes follow the dependency order"
