#!/usr/bin/env bash
# The demo: installs what is missing, builds the win preset, registers BrFrameKeep.ax in the
# build's Wine prefix and takes three stills of the built-in test pattern with framekeep.exe.
# Prints the Linux paths of the three bitmaps. Run from anywhere: bash scripts/demo.sh
set -eu
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh
cmake --preset win >/dev/null
cmake --build --preset win --target framekeep BrFrameKeep

build=$root/build/win
module=$build/module/BrFrameKeep.ax
tool=$build/tools/framekeep.exe
prefix=$build/wineprefix
demo=$root/build/demo

# The same environment the tests use (cmake/FrameKeep.cmake).
export WINEPREFIX=$prefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"
wine=/usr/lib/wine/wine64
bash scripts/wine-prefix.sh start "$prefix"
# The persistent server would otherwise outlive the demo.
trap 'bash scripts/wine-prefix.sh stop "$prefix"' EXIT

# Wine maps drive Z: onto the Linux root.
winpath() { echo "Z:${1//\//\\}"; }

"$wine" regsvr32 /s "$(winpath "$module")" </dev/null
rm -rf "$demo"
mkdir -p "$demo"
# No --module: the registered filter, as an application would find it.
stills=$("$wine" "$tool" snap "$(winpath "$demo/demo.bmp")" --count 3 </dev/null)

echo
echo "framekeep wrote three stills of the test pattern:"
while IFS= read -r line; do
    line=${line%$'\r'}
    [ -n "$line" ] || continue
    path=${line#[Zz]:}
    path=${path//\\//}
    [ -s "$path" ] || { echo "demo: $path is missing" >&2; exit 1; }
    echo "  $path"
done <<<"$stills"
