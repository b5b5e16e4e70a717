#!/usr/bin/env bash
# A long run of the demo with the resident memory, threads and open files of the player sampled as it
# plays, to see that nothing grows: `tools/soak-check.sh SECONDS [WINDOW]` (default 1200 s, 120-s windows).
# Samples every 2 s into demo-out/soak.tsv. The memory swings with what plays (a video's decoder, a
# still), so it prints the lowest and highest PSS of each window, and the slope of the windows' lowest
# (what stays when nothing plays) and highest values over the second half of the run, then the thread
# and open-file ranges and how many slides of each kind the player logged.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-1200}"
window="${2:-120}"
out="$ROOT/demo-out"
mkdir -p "$out"

"$ROOT/run" demo --for "$((seconds + 20))" >"$out/soak-demo.log" 2>&1 &
demo=$!
trap 'kill "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true' EXIT

player=""
for _ in $(seq 600); do
    player=$(pgrep -f "^$ROOT/build-release/host/quillbeam" | head -1 || true)
    [[ -n "$player" ]] && break
    sleep 0.5
done
[[ -n "$player" ]] || { echo "the player did not start; see demo-out/soak-demo.log" >&2; exit 1; }

printf 'seconds\tpss_kb\tthreads\tfds\tpss_anon_kb\tpss_file_kb\n' >"$out/soak.tsv"
rm -rf "$out/smaps" && mkdir -p "$out/smaps"
start=$(date +%s)
while :; do
    now=$(( $(date +%s) - start ))
    ((now > seconds)) && break
    [[ -d /proc/$player ]] || { echo "the player exited after $now s" >&2; exit 1; }
    read -r pss anon file < <(awk '/^Pss:/ {p=$2} /^Pss_Anon:/ {a=$2} /^Pss_File:/ {f=$2} END {print p, a, f}' \
        "/proc/$player/smaps_rollup")
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$player/status")
    fds=$(ls "/proc/$player/fd" | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$now" "$pss" "$threads" "$fds" "$anon" "$file" >>"$out/soak.tsv"
    # The whole map every minute, to see which mappings grow between two stills.
    ((now % 60 < 2)) && cp "/proc/$player/smaps" "$out/smaps/$now-threads$threads.txt" 2>/dev/null || true
    sleep 2
done

python3 - "$out/soak.tsv" "$out/player.log" "$window" <<'PY'
import sys, re
rows = [list(map(int, l.split())) for l in open(sys.argv[1]).read().splitlines()[1:]]
window = int(sys.argv[3])
windows = {}
for r in rows:
    if r[0] >= 30:  # past start-up
        windows.setdefault(r[0] // window, []).append(r[1] / 1024)
marks = sorted(windows)
for w in marks:
    print(f"{w * window:5d}-{(w + 1) * window:<5d} s  PSS MB low {min(windows[w]):6.1f}  high {max(windows[w]):6.1f}")

def slope(points):
    if len(points) < 2:
        return 0.0
    mx = sum(x for x, _ in points) / len(points); my = sum(y for _, y in points) / len(points)
    den = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0

late = [w for w in marks if w * window >= rows[-1][0] / 2]
lows = [((w + 0.5) * window / 60, min(windows[w])) for w in late]
highs = [((w + 0.5) * window / 60, max(windows[w])) for w in late]
print(f"PSS MB over the run: peak {max(max(v) for v in windows.values()):.1f}; second half: "
      f"lows {slope(lows):+.2f} MB/min, highs {slope(highs):+.2f} MB/min")
anon = [r for r in rows if r[0] >= 30 and len(r) > 5]
if anon:
    half = rows[-1][0] / 2
    for name, col in (("anonymous", 4), ("file-backed", 5)):
        early = [r[col] / 1024 for r in anon if r[0] < half]; late_ = [r[col] / 1024 for r in anon if r[0] >= half]
        if early and late_:
            print(f"PSS {name} MB: first half low {min(early):.1f} high {max(early):.1f}; "
                  f"second half low {min(late_):.1f} high {max(late_):.1f}")
print(f"threads: min {min(r[2] for r in rows)}, max {max(r[2] for r in rows)}, last {rows[-1][2]}; "
      f"open files: min {min(r[3] for r in rows)}, max {max(r[3] for r in rows)}, last {rows[-1][3]}")
log = open(sys.argv[2], errors="replace").read()
kinds = {
    "image slides": len(re.findall(r"Type: image/", log)),
    "video slides": len(re.findall(r"Player started playing", log)),
    "live slides": len(re.findall(r"Live stream slide:", log)),
    "transitions": len(re.findall(r"Transition \w+: \d+ frames", log)),
}
print(", ".join(f"{k}: {v}" for k, v in kinds.items()))
PY
