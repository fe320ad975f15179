#!/bin/sh
# Takes the README's pictures of the search window from the running program
# under Xvfb with a window manager: the sample corpus searched with the
# demo template, the first file unfolded to its lines and previewed. Once
# with the desktop's light palette, once with a dark one (a KDE colour
# scheme, which Qt reads for a KDE desktop) in the Fusion style. A one-off
# for the documentation, not a test; it needs Debian's xvfb, openbox,
# xdotool and imagemagick.
#   scripts/screenshot-window.sh [VYNSEARCH] [LIGHT.png] [DARK.png]
set -eu
bin=${1:-build/cli/vynsearch}
light=${2:-docs/window.png}
dark=${3:-docs/window-dark.png}
display=:$(( $$ % 500 + 200 ))
scratch=$(mktemp -d)
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
while [ ! -S "/tmp/.X11-unix/X${display#:}" ]; do sleep 0.1; done
export DISPLAY="$display"
openbox >/dev/null 2>&1 &
cp -r samples "$scratch/"

# One picture: the window at 1280x800, searched, a file unfolded.
shoot() {
  out=$1
  "$bin" gui "$scratch/samples" &
  app=$!
  window=$(xdotool search --sync --name "^vynsearch: search files$" | tail -1)
  xdotool windowsize --sync "$window" 1280 800
  xdotool windowactivate --sync "$window"
  sleep 1
  xdotool type --delay 30 'report* AND (memo OR letter) AND NOT old'
  xdotool key Return
  sleep 2
  # The list's third file, unfolded and shown.
  xdotool mousemove --window "$window" 120 250 click 1
  sleep 0.5
  xdotool key Right
  sleep 1
  xdotool key F3
  sleep 1
  import -window "$window" "$out"
  kill $app
  wait $app 2>/dev/null || true
  echo "$out"
}

export XDG_CONFIG_HOME="$scratch/light"
shoot "$light"

# Breeze Dark's colours, as a KDE desktop keeps them.
export XDG_CONFIG_HOME="$scratch/dark"
mkdir -p "$XDG_CONFIG_HOME"
cat >"$XDG_CONFIG_HOME/kdeglobals" <<'COLORS'
[KDE]
SingleClick=false
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=35,38,41
BackgroundAlternate=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
ForegroundLink=41,128,185
ForegroundVisited=127,140,141
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
COLORS
XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 QT_STYLE_OVERRIDE=Fusion shoot "$dark"
