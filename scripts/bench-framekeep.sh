#!/usr/bin/env bash
# Times framekeep against ffmpeg on the same files, side by side, under this build's Wine prefix:
#   bash scripts/bench-framekeep.sh [--runs N] [--build DIR]
# Makes (once, in DIR/bench-framekeep) a 10-minute 640x360 and a 1-minute 1920x1080 H.264 MP4 with
# ffmpeg's defaults, then runs each case N times (default 5), framekeep.exe, the launcher and
# ffmpeg in turn, and prints the medians and ratios, the two targets, and where framekeep.exe's
# own time for one still goes (FRAMEKEEP_TRACE). Wall time, on a machine others share: read the
# ratios of one run, not its absolute figures. DIR defaults to build/win (built if needed).
set -eu
cd "$(dirname "$0")/.."
runs=5
build=build/win
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--build DIR]" >&2; exit 2 ;;
    esac
done
if [ "$build" = build/win ]; then
    cmake --preset win >/dev/null
    cmake --build --preset win -j "$(nproc)" --target framekeep BrFrameKeep >/dev/null
fi
exec /usr/bin/python3 - "$runs" "$(cd "$build" && pwd)" "$PWD/scripts/framekeep" <<'PY'
import os, re, statistics, subprocess, sys, time

runs, build, launcher = int(sys.argv[1]), sys.argv[2], sys.argv[3]
exe = os.path.join(build, "tools", "framekeep.exe")
module = os.path.join(build, "module", "BrFrameKeep.ax")
prefix = os.path.join(build, "wineprefix")
work = os.path.join(build, "bench-framekeep")
media = os.path.join(work, "media")
os.makedirs(media, exist_ok=True)
with open(exe, "rb") as f:
    head = f.read(4096)
pe = int.from_bytes(head[0x3c:0x40], "little")
loader = "/usr/lib/wine/wine64" if int.from_bytes(head[pe + 4:pe + 6], "little") == 0x8664 else "/usr/lib/wine/wine"
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d",
           GST_DEBUG="0", FRAMEKEEP_BUILD=build)


def windows(path):
    return "Z:" + path.replace("/", "\\")


def clip(name, size, seconds):
    path = os.path.join(media, name)
    if not os.path.isfile(path):
        print(f"making {name} ({size}, {seconds} s)...", file=sys.stderr, flush=True)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={size}:rate=25", "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        path + ".part.mp4"], check=True)
        os.replace(path + ".part.mp4", path)
    return path


ten = clip("ten-minutes-640x360.mp4", "640x360", 600)
hd = clip("one-minute-1920x1080.mp4", "1920x1080", 60)

# name, the clip, framekeep's options, ffmpeg's arguments around the input and the output pattern
CASES = [
    ("1 still at 5 s, 640x360", ten, ["--delay", "5"], ["-ss", "5"], ["-frames:v", "1"], 1),
    ("1 still at 590 s, 640x360", ten, ["--delay", "590"], ["-ss", "590"], ["-frames:v", "1"], 1),
    ("10 stills, --interval 30, 640x360", ten, ["--interval", "30", "--count", "10"], [],
     ["-vf", "select='not(mod(n\\,750))'", "-fps_mode", "passthrough", "-frames:v", "10"], 10),
    ("1 still, 1920x1080", hd, [], [], ["-frames:v", "1"], 1),
    ("30 stills, 1920x1080", hd, ["--count", "30"], [], ["-frames:v", "30"], 30),
]


def fresh(name):
    folder = os.path.join(work, "out", name)
    os.makedirs(folder, exist_ok=True)
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))
    return folder


def timed(command, expect):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr[-2000:]}")
    return elapsed


subprocess.run(["/usr/lib/wine/wineserver", "-p300"], env=env, check=False)
subprocess.run([loader, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
# The launcher registers the filter once (and keeps the stamp); the runs below find it so.
subprocess.run([launcher, "snap", os.path.join(work, "warm.bmp"), "--size", "64x48"], env=env,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

times = {}
for name, path, options, before, after, count in CASES:
    out = fresh("x")
    stem = "s.bmp"
    ways = {
        # framekeep.exe itself, timed until it exits (a caller that reads its pipes to the end
        # would wait for Wine's explorer.exe too, about 1 s)
        "framekeep.exe": lambda: timed_exit([loader, exe, "snap", "--module", windows(module),
                                             windows(os.path.join(out, stem)), "--source", windows(path), *options]),
        "launcher": lambda: timed([launcher, "snap", os.path.join(out, stem), "--source", path, *options], count),
        "ffmpeg": lambda: timed(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *before, "-i", path, *after,
                                 os.path.join(out, "f_%03d.bmp")], count),
    }
    for way in ways:
        times[(name, way)] = []

    def timed_exit(command):
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        code = process.wait()
        if code != 0:
            sys.exit(f"failed ({code}): {' '.join(command)}")
        return time.monotonic() - start

    for _ in range(runs):
        for way, run in ways.items():
            fresh("x")
            times[(name, way)].append(run())
    print(f"{name}: done", file=sys.stderr, flush=True)

cpu = "?"
with open("/proc/cpuinfo") as f:
    for line in f:
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
print(f"\nframekeep against ffmpeg: median of {runs} runs, wall seconds ({cpu}, {os.cpu_count()} CPUs, shared)\n")
print("| case | framekeep.exe | launcher | ffmpeg | exe / ffmpeg | launcher - exe |")
print("|---|---|---|---|---|---|")
med = {key: statistics.median(value) for key, value in times.items()}
for name, *_ in CASES:
    e, l, f = med[(name, "framekeep.exe")], med[(name, "launcher")], med[(name, "ffmpeg")]
    print(f"| {name} | {e:.3f} | {l:.3f} | {f:.3f} | {e / f:.2f}x | {l - e:+.3f} |")
far, near = med[(CASES[1][0], "framekeep.exe")], med[(CASES[0][0], "framekeep.exe")]
print(f"\ntarget: a still at 590 s within 1.5x of one at 5 s: {far / near:.2f}x "
      f"({'met' if far / near <= 1.5 else 'not met'})")
worst = max(med[(n, "launcher")] - med[(n, "framekeep.exe")] for n, *_ in CASES)
print(f"target: the launcher within 0.3 s of the exe: at most {worst:+.3f} s ({'met' if worst <= 0.3 else 'not met'})")

# Where framekeep.exe's time for one still goes: its own trace (from process creation), and
# the process's end as its parent sees it.
print("\nwhere framekeep.exe's time goes, one still of each clip (median of the runs, seconds from process creation):\n")
for name, path, options in [("640x360 at 5 s", ten, ["--delay", "5"]), ("640x360 at 590 s", ten, ["--delay", "590"]),
                            ("1920x1080, first", hd, [])]:
    steps = {}
    ends = []
    for _ in range(runs):
        out = fresh("t")
        log = os.path.join(work, "trace.txt")
        with open(log, "wb") as err_file:
            start = time.monotonic()
            code = subprocess.run([loader, exe, "snap", "--module", windows(module), windows(os.path.join(out, "t.bmp")),
                                   "--source", windows(path), *options], env=dict(env, FRAMEKEEP_TRACE="1"),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err_file).returncode
            ends.append(time.monotonic() - start)
        with open(log, "rb") as f:
            err = f.read()
        if code != 0:
            sys.exit(f"traced run failed ({code}): {err[-2000:]}")
        for m in re.finditer(r"trace\s+([\d.]+) s (.+)", err.decode("utf-8", "replace")):
            steps.setdefault(m.group(2).strip(), []).append(float(m.group(1)))
    print(f"| {name} | " + " | ".join(f"{step} {statistics.median(t):.3f}" for step, t in steps.items()) +
          f" | process ended {statistics.median(ends):.3f} |")
PY
