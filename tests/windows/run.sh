#!/usr/bin/env bash
# The Windows module's whole test sequence, unattended:
#   1. cross-build TESKOR32.dll, its import libraries, the test harness, a
#      C client, the example viewer and the distributable zip with
#      cmake/mingw-i686.cmake into build-win32;
#   2. check the export table, the imported DLLs, the stripped module and
#      its separate debug information, and the zip's contents;
#   3. build a Visual C++ style client (clang for the MSVC ABI, lld-link,
#      TESKOR32.lib, no C runtime);
#   4. run the harness, both clients and the viewer's self-test under Wine
#      on a virtual display, in a fresh Wine prefix under the build
#      directory;
#   5. build the native library and write its cross-build digests;
#   6. compare the digests of both builds.
# Exits non-zero when any step fails.  Needs g++-mingw-w64-i686, wine32,
# xvfb, clang, lld and llvm.  Environment: TESKOR_WIN_BUILD (default build-win32),
# TESKOR_NATIVE_BUILD (default build-winnative, or TESKOR_WIN_BUILD-native
# when only that is given), TESKOR_WINE_TIMEOUT (seconds for the harness,
# default 900).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
win=${TESKOR_WIN_BUILD:-build-win32}
if [ -n "${TESKOR_WIN_BUILD:-}" ]; then
  native=${TESKOR_NATIVE_BUILD:-$win-native}
else
  native=${TESKOR_NATIVE_BUILD:-build-winnative}
fi
wine_timeout=${TESKOR_WINE_TIMEOUT:-900}
jobs=$(nproc 2>/dev/null || echo 2)
failures=()

step() { echo "== $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures+=("$*")
}

step "cross-build into $win"
if ! cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null ||
   ! cmake --build "$win" -j"$jobs"; then
  echo "FAILED: cross-build" >&2
  exit 1
fi
bin="$root/$win/bin"
objdump=i686-w64-mingw32-objdump

step "export table and imports"
def_names=$(sed -n '/^EXPORTS/,$p' src/exports.def |
  sed -e 's/;.*//' -e 's/^[ \t]*//' -e 's/[@= \t].*//' -e '/^EXPORTS$/d' | grep -v '^$' | sort)
dll_names=$($objdump -p "$bin/TESKOR32.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[ \t]*\[ *[0-9]*\] //p' | sort)
if [ "$def_names" != "$dll_names" ]; then
  fail "export table differs from src/exports.def"
  diff <(echo "$def_names") <(echo "$dll_names") | sed 's/^/  /'
fi
if echo "$dll_names" | grep -q '@'; then
  fail "decorated export names"
fi
check_imports() {
  local file=$1 allowed=$2 dlls bad
  dlls=$($objdump -p "$file" | sed -n 's/^[ \t]*DLL Name: //p')
  bad=$(echo "$dlls" | grep -viE "^($allowed)$" || true)
  if [ -n "$bad" ]; then
    fail "$(basename "$file") imports $(echo $bad)"
  fi
  echo "  $(basename "$file") imports: $(echo $dlls)"
}
system_dlls='kernel32\.dll|user32\.dll|gdi32\.dll|msvcrt\.dll'
check_imports "$bin/TESKOR32.dll" "$system_dlls"
check_imports "$bin/teskor32_cclient.exe" "$system_dlls|teskor32\.dll"
check_imports "$bin/teskor32_viewer.exe" "$system_dlls|comdlg32\.dll|teskor32\.dll"

step "stripped module, debug information apart, distributable"
sections() { $objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }
if sections "$bin/TESKOR32.dll" | grep -q '^\.debug_'; then
  fail "TESKOR32.dll keeps debug sections"
fi
sections "$bin/TESKOR32.dll" | grep -qx '\.gnu_debuglink' || fail "TESKOR32.dll names no debug file"
sections "$bin/TESKOR32.dll.debug" 2>/dev/null | grep -qx '\.debug_info' || fail "TESKOR32.dll.debug holds no debug information"
[ -n "$($objdump -t "$bin/TESKOR32.dll" | sed -n '/^\[/p' | head -1)" ] && fail "TESKOR32.dll keeps its symbol table"
zip_file=$(ls "$win"/dist/TESKOR32-*-win32.zip 2>/dev/null | head -1)
if [ -z "$zip_file" ]; then
  fail "no distributable zip"
else
  listed=$(cmake -E tar tf "$zip_file" | sed 's#^[^/]*/##' | grep -v '^$' | sort | tr '\n' ' ')
  wanted="README.md TESKOR32.def TESKOR32.dll TESKOR32.lib libTESKOR32.dll.a teskor32.h "
  [ "$listed" = "$wanted" ] || fail "$(basename "$zip_file") holds: $listed"
  echo "  $(basename "$zip_file"): $listed"
fi

step "Visual C++ style client"
# Compiled for the MSVC ABI without its headers or C runtime; kernel32 through
# an import library made from a small module definition.
msvc="$win/msvc-client"
mkdir -p "$msvc"
if llvm-dlltool -m i386 -k -d tests/windows/msvc_kernel32.def -D kernel32.dll -l "$msvc/kernel32.lib" &&
   clang --target=i686-pc-windows-msvc -O1 -ffreestanding -fno-stack-protector -c tests/windows/msvc_client.c \
     -o "$msvc/msvc_client.obj" &&
   lld-link /nologo /subsystem:console /entry:start /nodefaultlib /out:"$bin/teskor32_msvcclient.exe" \
     "$msvc/msvc_client.obj" "$win/TESKOR32.lib" "$msvc/kernel32.lib"; then
  check_imports "$bin/teskor32_msvcclient.exe" "kernel32\.dll|teskor32\.dll"
else
  fail "Visual C++ style client does not build"
fi

step "harness under Wine"
export WINEPREFIX="$root/$win/wineprefix"
export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
rm -f "$bin"/crossbuild-windows.txt*
# One virtual display for the whole session; every Wine step has its own
# timeout so that a box or dialog nobody closes cannot hang the run.
timeout $((wine_timeout + 300)) xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  cd "$1" || exit 1
  trap "wineserver -k >/dev/null 2>&1" EXIT
  timeout 240 wineboot -i >/dev/null 2>&1 || echo "wineboot did not finish" >&2
  # A virtual desktop: without a window manager every window that closes
  # would wait two seconds for one.
  timeout 60 wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f >/dev/null 2>&1
  timeout 60 wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 1024x768 /f >/dev/null 2>&1
  # A crash ends the program with a backtrace instead of waiting in a dialog.
  timeout 60 wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  timeout 120 wineserver -w
  rc=0
  timeout "$2" wine teskor32_wintests.exe --crossbuild crossbuild-windows.txt || rc=1
  timeout 120 wine teskor32_cclient.exe || rc=1
  if [ -f teskor32_msvcclient.exe ]; then timeout 120 wine teskor32_msvcclient.exe || rc=1; fi
  timeout 120 wine teskor32_viewer.exe --selftest || rc=1
  exit $rc
' wine-session "$bin" "$wine_timeout" | tr -d '\r'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "tests under Wine"

step "native digests in $native"
if cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DTESKOR_TOOLS=OFF -DTESKOR_BENCH=OFF >/dev/null &&
   cmake --build "$native" -j"$jobs" --target teskor32 crossbuild_native; then
  ctest --test-dir "$native" -R '^crossbuild_native$' --output-on-failure >/dev/null || fail "native digest writer"
else
  fail "native build"
fi

step "compare the builds"
# The Windows digests once as the harness starts and once with the x87 unit
# at 53-bit precision, as programs of other compilers call the module.
for digests in crossbuild-windows.txt crossbuild-windows.txt.pc53; do
  if [ -f "$native/crossbuild-native.txt" ] && [ -f "$bin/$digests" ]; then
    tests/crossbuild/compare.sh "$native/crossbuild-native.txt" "$bin/$digests" src/exports.def ||
      fail "cross-build digests ($digests)"
  else
    fail "a digest file is missing ($digests)"
  fi
done

if [ ${#failures[@]} -ne 0 ]; then
  echo "== Windows tests FAILED:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "== Windows tests passed"
