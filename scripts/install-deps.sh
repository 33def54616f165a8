#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, when it is
# missing: compilers, CMake, GoogleTest, Google Benchmark, libpng, MPFR
# (for the maths accuracy test), the command-line tool's format libraries
# (JPEG, GIF, TIFF, WebP) and headless Chromium for its gallery page, for
# the Windows module the i686 MinGW compiler, 32-bit Wine with its fonts and
# a virtual X server, clang with libFuzzer for the fuzzing harnesses, and
# lld and llvm for the Visual C++ import library and client.  Needs root
# (or sudo) only when something is missing.
set -euo pipefail

need=()
command -v g++ >/dev/null || need+=(build-essential)
command -v cmake >/dev/null || need+=(cmake)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -e /usr/include/png.h ] || need+=(libpng-dev)
[ -e /usr/include/mpfr.h ] || need+=(libmpfr-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/turbojpeg.h ] || need+=(libturbojpeg0-dev)
[ -e /usr/include/gif_lib.h ] || need+=(libgif-dev)
[ -e /usr/include/x86_64-linux-gnu/tiffio.h ] || [ -e /usr/include/tiffio.h ] || need+=(libtiff-dev)
[ -e /usr/include/webp/decode.h ] || need+=(libwebp-dev)
command -v chromium >/dev/null || need+=(chromium)
command -v i686-w64-mingw32-g++-win32 >/dev/null || need+=(g++-mingw-w64-i686)
command -v wine >/dev/null || need+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
# Wine's own fonts, so that dialogs are laid out in the fonts they name.
[ -e /usr/share/wine/fonts/ms_sans_serif.ttf ] || need+=(fonts-wine)
# The fuzzing harnesses: clang with its libFuzzer runtime; clang, lld-link and
# llvm-dlltool also build TESKOR32.lib and the Visual C++ style client.
command -v clang++ >/dev/null || need+=(clang)
command -v llvm-dlltool >/dev/null || need+=(llvm)
command -v lld-link >/dev/null || need+=(lld)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-dev)

[ ${#need[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
