#!/usr/bin/env bash
# Plays the demo under its own Xvfb, records the screen at a fixed rate across several slide changes
# and counts black frames with ffmpeg's blackframe filter. Exit status 0 when no recorded frame is
# black and at least two slide changes were recorded.
#
#   tools/black-frame-check.sh [SECONDS] [FPS]     (defaults: 40 s at 20 frames per second)
#
# Uses the demo's build (./run demo builds it); the demo's output folder is demo-out/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_TO_RECORD="${1:-40}"
FPS="${2:-20}"
OUT="${QUILLBEAM_DEMO_OUT:-$ROOT/demo-out}"
mkdir -p "$OUT"

display=":$((200 + RANDOM % 100))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$OUT/check-xvfb.log" 2>&1 &
xvfb=$!
demo=""
cleanup() {
    [[ -n "$demo" ]] && { pkill -P "$demo" 2>/dev/null || true; kill "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true; }
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
export DISPLAY="$display"

rm -f "$OUT/player.log"
"${QUILLBEAM_RUN:-$ROOT/run}" demo --for $((SECONDS_TO_RECORD + 90)) >"$OUT/check-demo.log" 2>&1 &
demo=$!

# Wait until the first slide is on screen (the build may take a while on a fresh machine).
for _ in $(seq 1800); do
    grep -q "ON SCREEN" "$OUT/player.log" 2>/dev/null && break
    sleep 0.5
done
grep -q "ON SCREEN" "$OUT/player.log" || { echo "no slide appeared; see $OUT/check-demo.log" >&2; exit 1; }

before=$(grep -c "ON SCREEN" "$OUT/player.log")
ffmpeg -hide_banner -f x11grab -framerate "$FPS" -video_size 1920x1080 -i "$DISPLAY" \
    -t "$SECONDS_TO_RECORD" -vf "blackframe=amount=95:threshold=24" -f null - 2>"$OUT/check-ffmpeg.log" || true
after=$(grep -c "ON SCREEN" "$OUT/player.log")

frames=$(grep -oE "frame= *[0-9]+" "$OUT/check-ffmpeg.log" | tail -n1 | grep -oE "[0-9]+" || echo 0)
black=$(grep -c "Parsed_blackframe" "$OUT/check-ffmpeg.log" || true)
changes=$((after - before))
echo "recorded $frames frames over ${SECONDS_TO_RECORD} s across $changes slide changes: $black black"
[[ "$black" -eq 0 && "$changes" -ge 2 ]]
