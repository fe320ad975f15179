#!/bin/sh
# Takes the README's picture of the search window from the running program
# under Xvfb: the sample corpus searched with the demo template, one file
# previewed on its second hit. A one-off for the documentation, not a test;
# it needs Debian's xvfb, xdotool and imagemagick.
#   scripts/screenshot-window.sh [VYNSEARCH] [OUTPUT.png]
set -eu
bin=${1:-build/cli/vynsearch}
out=${2:-docs/window.png}
display=:$(( $$ % 500 + 200 ))
scratch=$(mktemp -d)
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
while [ ! -S "/tmp/.X11-unix/X${display#:}" ]; do sleep 0.1; done
cp -r samples "$scratch/"
export DISPLAY="$display" XDG_CONFIG_HOME="$scratch/config"
"$bin" gui "$scratch/samples" &
app=$!
window=$(xdotool search --sync --name '^vynsearch' | head -1)
sleep 1
xdotool type --delay 30 'report* AND (memo OR letter) AND NOT old'
xdotool key Return
sleep 2
# The fourth row of the list, then its first hit.
xdotool mousemove --window "$window" 80 230 click 1
sleep 1
xdotool key F3
sleep 1
import -window "$window" "$out"
kill $app
echo "$out"
