#!/usr/bin/env bash
# Fails when a source under src/ includes a header of a subsystem it may not depend on, or
# when a file outside web/ and net/ includes httplib. Dependencies run one way:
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

bad=0
while IFS= read -r file; do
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

if [ "$bad" -ne 0 ]; then exit 1; fi
echo "includes follow the dependency order"
