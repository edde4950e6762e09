#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages of the given groups that are not installed yet.
#   build: compiler, CMake, Ninja, GoogleTest, Google Benchmark, Readline, iconv, help2man (the man page),
#          cairo (the picture of a drawing) with fonts for its texts: DejaVu, and Nanum for Hangul
#   test:  ezdxf, the independent DXF reader and writer the drawing tests check against
#   spreadsheet: LibreOffice Calc without a desktop, through which the sheet tests pass a sheet
#   browser: Chromium, the browser the page's tests drive headless
#   windows: the MinGW-w64 cross compiler for 32-bit Windows and wine with its 32-bit part
#            (wine32 needs the i386 architecture, which is added first when missing)
#   fuzz:  clang with its runtime libraries (libFuzzer and the sanitizers) for the fuzz targets
set -euo pipefail
declare -A groups=(
  [build]="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libreadline-dev help2man libcairo2-dev fonts-dejavu-core fonts-nanum"
  [test]="python3-ezdxf"
  [browser]="chromium"
  [spreadsheet]="libreoffice-calc-nogui"
  [windows]="g++-mingw-w64-i686-posix wine wine32"
  [fuzz]="clang libclang-rt-dev"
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
if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
