#!/usr/bin/env bash
# Installs the Debian packages that a task needs: `run` (the default) what building and
# running need, `package` also what building the Debian package needs, `test` also what the
# tests and benchmarks need (with the page tests' npm packages). As root it installs what is
# missing; otherwise it names it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}

# Building and running.
packages=(
  cmake ninja-build g++ make pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libarchive-dev zlib1g-dev libpugixml-dev libre2-dev
  libssl-dev libfmt-dev libsodium-dev libc-ares-dev ccache mold
  iproute2 iputils-ping ieee-data
)
# `make package`: dpkg-shlibdeps finds the package's dependencies, with `file` for CPack.
package_packages=(dpkg-dev file)
# Tests and benchmarks: the test libraries, the browser and fonts of the page tests, the peers
# and reference tools, and the tools that check the package and the service unit.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  nftables procps
  chromium fonts-farsiweb fonts-noto-core fonts-noto-color-emoji
  python3-icu fping nginx python3-numpy nmap libwireshark-data snmpd python3-aiosmtpd openssl
  prometheus lintian systemd
  vsftpd openssh-server openssh-client unzip
  clang-19 libclang-rt-19-dev llvm-19
  python3-openpyxl python3-xlsxwriter libreoffice-calc-nogui desktop-file-utils
)

case "$mode" in
  run) ;;
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "$mode" = test ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# Page tests drive Debian's chromium through playwright-core (no browser download).
if [ "$mode" = test ] && [ -f tests/page/package.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi
