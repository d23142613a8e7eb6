#!/usr/bin/env bash
# disk_full.sh PROGRAM MOUNTPOINT WINEPREFIX LOADER: runs the disk-full cases of PROGRAM (a Windows
# test program, run by the Wine loader of its bitness) against a 256 KiB tmpfs mounted at
# MOUNTPOINT. Exits 77 (skipped) when this user may not mount one.
set -u
program=$1 mountpoint=$2 loader=$4
export WINEPREFIX=$3 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"

mkdir -p "$mountpoint"
if mountpoint -q "$mountpoint"; then umount "$mountpoint" 2>/dev/null; fi
if ! mount -t tmpfs -o size=256k,mode=0777 framekeep-full "$mountpoint" 2>/tmp/disk_full.$$; then
    echo "SKIP: cannot mount a 256 KiB tmpfs at $mountpoint: $(cat /tmp/disk_full.$$) (needs root)"
    rm -f /tmp/disk_full.$$
    exit 77
fi
rm -f /tmp/disk_full.$$
trap 'umount "$mountpoint"' EXIT

FK_FULL_DISK=$mountpoint "$loader" "$program" --gtest_brief=1 --gtest_filter='*ADiskThatFills*' 2>&1 | tee "$mountpoint.log"
status=${PIPESTATUS[0]}
# The case must have run: skipped or filtered out although the disk was there is a failure.
if [ "$status" = 0 ] && ! grep -q '1 test from 1 test suite ran' "$mountpoint.log"; then status=1; fi
if grep -q 'SKIPPED' "$mountpoint.log"; then status=1; fi
exit "$status"
