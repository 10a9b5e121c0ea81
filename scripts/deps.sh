#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need, and the page
# tests' npm packages. As root it installs what is missing; otherwise it names it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ make pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libarchive-dev zlib1g-dev libpugixml-dev libre2-dev
  libssl-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libc-ares-dev
  iproute2 iputils-ping nftables procps
  chromium fonts-farsiweb fonts-noto-core
  python3-icu fping nginx python3-numpy
  vsftpd openssh-server openssh-client unzip
  clang-19 libclang-rt-19-dev ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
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
if [ -f tests/page/package.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi
