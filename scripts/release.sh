#!/usr/bin/env bash
# Builds the release of the commit checked out: both bitnesses in Release, stripped, each built
# twice from two exports of the commit in different folders, which must give the same bytes; then
#   dist/FrameKeep-<version>-windows.zip    x64/ and x86/ (BrFrameKeep.ax, framekeep.exe),
#                                           include/FrameKeep.h, README.md, LICENSE, CHANGES.md
#   dist/FrameKeep-<version>-setup.exe      the installer (package/FrameKeep.nsi)
# The version is the CMake project version. Uncommitted changes are not in the release.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/bootstrap.sh

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: uncommitted changes are left out; building $commit as committed" >&2
fi
# Every file in the zip and the installer carries the commit's time, not the build's.
epoch=$(git log -1 --format=%ct "$commit")
work=$root/build/release
rm -rf "$work"
mkdir -p "$work" "$root/dist"

declare -A toolchain=([x64]=x86_64 [x86]=i686)
declare -A triplet=([x64]=x86_64-w64-mingw32 [x86]=i686-w64-mingw32)

# build NAME: exports the commit to build/release/NAME/src, builds both bitnesses beside it and
# stages what ships in build/release/NAME/stage; makes the zip and the installer there.
build() {
    local dir=$work/$1
    mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    for bits in x64 x86; do
        local peer=()
        [ "$bits" = x64 ] || peer=(-DFRAMEKEEP_X64_BUILD="$dir/x64")  # the x86 tree's bitness tests want it
        cmake -S "$dir/src" -B "$dir/$bits" -G Ninja --toolchain "$dir/src/cmake/mingw-w64-${toolchain[$bits]}.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DFRAMEKEEP_RELEASE=ON "${peer[@]}" >/dev/null
        cmake --build "$dir/$bits" --target BrFrameKeep framekeep >/dev/null
    done
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/x64/CMakeCache.txt")
    local stage=$dir/stage
    mkdir -p "$stage/include"
    for bits in x64 x86; do
        mkdir -p "$stage/$bits"
        cp "$dir/$bits/module/BrFrameKeep.ax" "$dir/$bits/tools/framekeep.exe" "$stage/$bits/"
        for file in "$stage/$bits"/*; do
            if "${triplet[$bits]}-objdump" -h "$file" | grep -q '\.debug_'; then
                echo "release: $file carries debug information" >&2
                exit 1
            fi
        done
    done
    cp "$dir/src/include/FrameKeep.h" "$stage/include/"
    cp "$dir/src/README.md" "$dir/src/LICENSE" "$dir/src/CHANGES.md" "$stage/"
    find "$stage" -exec touch -h -d "@$epoch" {} +

    python3 - "$stage" "$dir/FrameKeep-$version-windows.zip" "$epoch" <<'PY'
import os, sys, time, zipfile
stage, out, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
names = ["x64/BrFrameKeep.ax", "x64/framekeep.exe", "x86/BrFrameKeep.ax", "x86/framekeep.exe",
         "include/FrameKeep.h", "README.md", "LICENSE", "CHANGES.md"]
with zipfile.ZipFile(out, "w") as archive:
    for name in names:
        entry = zipfile.ZipInfo(name, stamp)
        entry.external_attr = 0o644 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(stage, name), "rb") as data:
            archive.writestr(entry, data.read(), compresslevel=9)
PY
    makensis -V2 -DVERSION="$version" -DX64="$stage/x64" -DX86="$stage/x86" -DTOP="$stage" \
        -DOUTFILE="$dir/FrameKeep-$version-setup.exe" "$dir/src/package/FrameKeep.nsi" >/dev/null
}

echo "release: building $commit twice"
build first
build second

# The same commit built in two places: the same bytes, binaries, zip and installer alike.
different=0
for file in $(cd "$work/first" && find stage -type f | sort) "FrameKeep-$version-windows.zip" "FrameKeep-$version-setup.exe"; do
    if ! cmp -s "$work/first/$file" "$work/second/$file"; then
        echo "release: $file differs between the two builds" >&2
        different=1
    fi
done
[ "$different" -eq 0 ] || exit 1

cp "$work/first/FrameKeep-$version-windows.zip" "$work/first/FrameKeep-$version-setup.exe" "$root/dist/"
echo "release: two builds of $commit are identical"
python3 -m zipfile -l "$root/dist/FrameKeep-$version-windows.zip"
(cd "$root/dist" && sha256sum "FrameKeep-$version-windows.zip" "FrameKeep-$version-setup.exe")
