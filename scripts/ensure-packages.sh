#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages of the given groups that are not installed yet.
#   build: compiler, CMake, Ninja, GoogleTest, Google Benchmark, Readline, iconv
#   test:  ezdxf, the independent DXF reader and writer the drawing tests check against
set -euo pipefail
declare -A groups=(
  [build]="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libreadline-dev"
  [test]="python3-ezdxf"
)
missing=()
for g in "$@"; do
  for p in ${groups[$g]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
done
((${#missing[@]})) || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
