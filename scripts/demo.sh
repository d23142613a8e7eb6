#!/usr/bin/env bash
# The demo: installs what is missing, builds the win preset and takes stills with the launcher
# scripts/framekeep (which starts the build's Wine prefix and registers BrFrameKeep.ax there):
# three of the built-in test pattern, then two of an H.264 file that ffmpeg makes.
# Prints the Linux paths of the bitmaps. Run from anywhere: bash scripts/demo.sh
set -eu
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh
cmake --preset win >/dev/null
cmake --build --preset win --target framekeep BrFrameKeep

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"
# The persistent server would otherwise outlive the demo by a few minutes.
trap 'bash scripts/wine-prefix.sh stop "$root/build/win/wineprefix"' EXIT

echo
echo "framekeep snap build/demo/demo.bmp --count 3"
scripts/framekeep snap "$demo/demo.bmp" --count 3 >"$demo/pattern.txt"

ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 50 -c:v libx264 \
    -pix_fmt yuv420p "$demo/clip.mp4"
echo "framekeep snap build/demo/clip.bmp --source build/demo/clip.mp4 --count 2 --interval 1"
scripts/framekeep snap "$demo/clip.bmp" --source "$demo/clip.mp4" --count 2 --interval 1 >"$demo/file.txt"

echo
echo "framekeep wrote:"
while IFS= read -r path; do
    [ -s "$path" ] || { echo "demo: $path is missing" >&2; exit 1; }
    echo "  $path"
done < <(cat "$demo/pattern.txt" "$demo/file.txt")
