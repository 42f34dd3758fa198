#!/usr/bin/env bash
# The web view for real, under a private Xvfb server:
#   1. the probe (the view alone, with a test page): the page says hello, receives batches, reads
#      a served file with its content type, gets 404 for a missing one, reads an 80 MB file whole,
#      cannot leave the resource root, keeps its local storage between runs, exports a file into
#      the download folder, receives typed keys, hides and shows again, comes back when its helper
#      is killed but is restarted no more than three times a minute; the screenshot shows the
#      page; the helper is gone once the window is closed;
#   2. the Standalone and 3. the LV2 inside jalv.gtk3: the editor shows the instrument page in the
#      embedded view; the helper is gone after the window closes and after the host is killed.
#
#   end_to_end.sh PROBE STANDALONE LV2_BINARY WORKDIR
set -uo pipefail
probe=$1 standalone=$2 lv2dir=$(dirname "$(realpath "$3")") work=$4
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"

# The view keeps its storage under the data folder and saves downloads into the download folder:
# private ones, so the user's are never touched.
export XDG_DATA_HOME="$work/xdg"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME" "$work/downloads"
echo "XDG_DOWNLOAD_DIR=\"$work/downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
# One server name per build tree, the same on every run: JACK keeps a machine-wide table of only a
# few server names, and a server that dies without cleaning up holds its entry until a server of
# the same name starts again.
export JACK_DEFAULT_SERVER="korvend-editor-$(printf %s "$(realpath -m "$work")" | cksum | cut -d' ' -f1)"
export JACK_NO_AUDIO_RESERVATION=1
# The build's bundle and LV2's vocabularies only (never an installed copy).
LV2_PATH=$(bash "$(dirname "$0")/../hosts/lv2_path.sh" "$work" "$(dirname "$lv2dir")") || exit 1
export LV2_PATH

pids=()
cleanup() {
  exec 7>&- 2>/dev/null
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do kill "${pids[k]}" 2>/dev/null; done
  # A JACK server killed before it has unregistered keeps its place in JACK's table of servers
  # (eight at most on a machine), so everything gets a few seconds to end before it is killed.
  local pid k
  for pid in "${pids[@]}"; do
    for ((k = 0; k < 50; k++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap cleanup EXIT
die() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.out; do [ -s "$f" ] && { echo "--- $f" >&2; tail -15 "$f" >&2; }; done
  exit 1
}

# A process is gone once it has left /proc or is a zombie waiting for its parent.
gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
waitGone() {
  local until=$((SECONDS + $2))
  while ((SECONDS < until)); do gone "$1" && return 0; sleep 0.1; done
  gone "$1"
}
# The helper process a host started: its child named korvend-webview.
helperOf() {
  local until=$((SECONDS + $2)) h
  while ((SECONDS < until)); do
    h=$(pgrep -P "$1" -x korvend-webview | head -1)
    [ -n "$h" ] && { echo "$h"; return 0; }
    sleep 0.1
  done
  return 1
}
# Geometry "WxH+X+Y" of the largest window of the helper (its GtkPlug), once it is mapped.
plugGeometry() {
  xwininfo -root -tree 2>/dev/null | awk '/"korvend-webview"/ { split($(NF-1), a, "[x+]"); split($NF, b, "+");
    if (a[1] * a[2] > best) { best = a[1] * a[2]; g = a[1] "x" a[2] "+" b[2] "+" b[3] } } END { print g }'
}
# Waits until the embedded view covers at least 800x500 pixels, then waits $1 more seconds.
waitPlug() {
  local until=$((SECONDS + 30)) g
  while ((SECONDS < until)); do
    g=$(plugGeometry)
    if [ -n "$g" ]; then
      local w=${g%%x*} rest=${g#*x}; local h=${rest%%+*}
      ((w >= 800 && h >= 500)) && { sleep "$1"; plugGeometry; return 0; }
    fi
    sleep 0.2
  done
  return 1
}
# Waits until the embedded view has exactly the editor's size $1 (WxH): a plug that sized itself
# from its page, or kept its own size after the editor set its bounds, fails here.
waitPlugSize() {
  local until=$((SECONDS + 30)) g
  while ((SECONDS < until)); do
    g=$(plugGeometry)
    [ "${g%%+*}" = "$1" ] && return 0
    sleep 0.2
  done
  echo "the embedded view is ${g:-missing}, the editor $1; windows:" >&2
  xwininfo -root -tree 2>/dev/null | grep -E '"(korvend-webview|Korvend Drums)"' >&2
  return 1
}
# Distinct colours inside the embedded view: the instrument page has gradients, wood and text;
# an empty window has one colour.
coloursIn() { convert "$1" -crop "$2" +repage -format '%k' info:; }

Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# --- 1. the probe, twice (the second run finds what the first stored) --------------------------
for run in 1 2; do
  rm -f "$work/probe.in"; mkfifo "$work/probe.in"
  "$probe" <"$work/probe.in" >"$work/probe$run.out" 2>"$work/probe$run.log" &
  ppid=$!
  pids+=($ppid)
  exec 7>"$work/probe.in"
  started=$SECONDS until=$((SECONDS + 40))
  while ((SECONDS < until)) && ! grep -q '^RESULT' "$work/probe$run.out"; do sleep 0.1; done
  result=$(grep '^RESULT' "$work/probe$run.out") || die "the probe's page never finished (hello, batches, fetch)"
  echo "probe run $run after $((SECONDS - started)) s: $result"
  for want in "fetch_type=application/json" "fetch_answer=42" "missing=404" "still_here=1" \
    'init={"inDaw":[false]}' "helpers=1" "big=83886080"; do
    [[ " $result " == *" $want "* ]] || die "probe run $run: expected $want"
  done
  # Shown from the start (waiting to be embedded counts as shown): had the view counted as unseen,
  # the editor would have held the page's first events back.
  ! grep -m1 'the view cannot be seen' "$work/probe$run.log" ||
    die "probe run $run: the view counted as unseen while it was being shown"
  batches=$(sed -n 's/.* batches=\([0-9]*\).*/\1/p' <<<"$result")
  ((batches >= 60)) || die "probe run $run: the page saw $batches batches"
  # The page's export lands in the download folder, the second one beside the first.
  want="$work/downloads/probe-export.json"
  ((run == 2)) && want="$work/downloads/probe-export (2).json"
  until=$((SECONDS + 10))
  while ((SECONDS < until)) && ! grep -qs '"probe":true' "$want"; do sleep 0.1; done
  grep -qs '"probe":true' "$want" || die "probe run $run: the page's export did not arrive as $want"
  if ((run == 1)); then
    [[ "$result" == *" stored=none "* ]] || die "a fresh data folder already held the probe's key"
    geometry=$(waitPlug 0.5) || die "the probe's view was never embedded"
    import -window root "$work/probe.png"
    green=$(convert "$work/probe.png" -crop "$geometry" +repage -fuzz 4% -fill white -opaque '#22aa66' \
      -fill black +opaque white -format '%[fx:mean]' info:)
    awk -v g="$green" 'BEGIN { exit !(g > 0.8) }' || die "the screenshot does not show the test page ($green green)"
    # A click into the view, then keys: the page plays from the keyboard, so they must reach it.
    IFS='x+' read -r gw gh gx gy <<<"$geometry"
    xdotool mousemove $((gx + gw / 2)) $((gy + gh / 2)) click 1
    sleep 0.3
    xdotool type --delay 30 ka
    until=$((SECONDS + 5))
    while ((SECONDS < until)) && ! grep -q '^KEY a' "$work/probe$run.out"; do sleep 0.1; done
    grep -q '^KEY k' "$work/probe$run.out" && grep -q '^KEY a' "$work/probe$run.out" ||
      die "keys typed into the view did not reach the page"
    # A hidden view leaves the window's own colour, not its last picture; shown, the page is back.
    greenIn() {
      import -window root "$work/probe-$1.png"
      convert "$work/probe-$1.png" -crop "$geometry" +repage -fuzz 4% -fill white -opaque '#22aa66' \
        -fill black +opaque white -format '%[fx:mean]' info:
    }
    echo hide >&7
    sleep 1
    green=$(greenIn hidden)
    awk -v g="$green" 'BEGIN { exit !(g < 0.05) }' || die "the hidden view still shows the page ($green green)"
    echo show >&7
    until=$((SECONDS + 8))
    while :; do
      sleep 0.5
      green=$(greenIn shown)
      awk -v g="$green" 'BEGIN { exit !(g > 0.8) }' && break
      ((SECONDS < until)) || die "the view did not come back when shown ($green green)"
    done
  else
    [[ "$result" == *" stored=kept "* ]] || die "the page's local storage did not persist"
    # A helper that dies on its own is replaced, and the page loads again in the new one.
    helper=$(helperOf "$ppid" 5) || die "no helper under the probe"
    kill -9 "$helper"
    until=$((SECONDS + 30))
    while ((SECONDS < until)) && ! grep -q '^HELLO 2' "$work/probe$run.out"; do sleep 0.1; done
    grep -q '^HELLO 2' "$work/probe$run.out" || die "the view did not come back after its helper died"
    waitPlug 0 >/dev/null || die "the new helper's view was not embedded"
    # Three restarts in any minute: after three more deaths the helper is not started a fourth
    # time within the minute, and the log says so (the window shows a message instead).
    liveHelper() { local h; for h in $(pgrep -P "$ppid" -x korvend-webview); do gone "$h" || echo "$h"; done; }
    for k in 2 3 4; do
      until=$((SECONDS + 30))
      while ((SECONDS < until)) && [ -z "$(liveHelper)" ]; do sleep 0.1; done
      helper=$(liveHelper | head -1)
      [ -n "$helper" ] || die "no helper under the probe after $((k - 1)) deaths; its children:
$(ps -o pid=,stat=,etime=,comm= --ppid "$ppid")"
      kill -9 "$helper"
      waitGone "$helper" 5
    done
    until=$((SECONDS + 10))
    while ((SECONDS < until)) && ! grep -q 'keeps ending' "$work/probe$run.log"; do sleep 0.1; done
    grep -q 'keeps ending' "$work/probe$run.log" || die "a helper that kept dying was started again at once"
    sleep 1
    [ -z "$(liveHelper)" ] || die "a fourth helper started within the minute"
  fi
  echo close >&7
  until=$((SECONDS + 10))
  while ((SECONDS < until)) && ! grep -q '^CLOSED' "$work/probe$run.out"; do sleep 0.1; done
  grep -q '^CLOSED helper_gone=1' "$work/probe$run.out" || die "the helper outlived the closed window"
  echo quit >&7
  exec 7>&-
  waitGone "$ppid" 10 || die "the probe did not quit"
done

# --- 2. the Standalone --------------------------------------------------------------------------
checkHost() { # name pid
  local helper geometry colours
  helper=$(helperOf "$2" 30) || die "$1 started no web view helper"
  geometry=$(waitPlug 3) || die "$1: the web view was never embedded"
  # The view is embedded once the page has loaded; on a loaded machine WebKit may paint it a
  # moment later. Up to 20 s for the first picture with the page in it, every retry printed.
  local until=$((SECONDS + 20)) attempt=1
  while :; do
    import -window root "$work/$1.png"
    colours=$(coloursIn "$work/$1.png" "$geometry")
    ((colours > 300 || SECONDS >= until)) && break
    echo "retry: $1: the embedded view shows $colours colours so far (attempt $attempt)" >&2
    attempt=$((attempt + 1))
    sleep 0.5
  done
  ((colours > 300)) || die "$1: the embedded view shows no page ($colours colours in $geometry)"
  echo "$1: the editor shows the page ($colours colours in $geometry), helper $helper"
  echo "$helper"
}

"$standalone" >"$work/standalone1.log" 2>&1 &
spid=$!
pids+=($spid)
helper=$(checkHost standalone "$spid" | tee /dev/stderr | tail -1)
[ -n "$helper" ] || die "the Standalone's editor did not show the page"
waitPlugSize 1280x650 || die "the Standalone's web view does not have the editor's size"
kill -TERM "$spid"
waitGone "$helper" 5 || die "the Standalone's helper outlived its window"
waitGone "$spid" 5 || kill -9 "$spid"

"$standalone" >"$work/standalone2.log" 2>&1 &
spid=$!
pids+=($spid)
helper=$(helperOf "$spid" 30) || die "the Standalone started no helper the second time"
waitPlug 1 >/dev/null || die "the Standalone's view was not embedded the second time"
waitPlugSize 1280x650 || die "the Standalone's web view does not have the editor's size the second time"
kill -9 "$spid"
wait "$spid" 2>/dev/null
waitGone "$helper" 5 || die "the helper outlived the killed Standalone"

# --- 3. the LV2 in jalv.gtk3 --------------------------------------------------------------------
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
until=$((SECONDS + 10))
while ((SECONDS < until)) && ! jack_lsp 2>/dev/null | grep -q '^system:playback_1$'; do sleep 0.1; done

for ending in close kill; do
  rm -f "$work/jalv.in"; mkfifo "$work/jalv.in"
  jalv.gtk3 -n "korvend-ui-$ending" "$uri" <"$work/jalv.in" >"$work/jalv-$ending.log" 2>&1 &
  jpid=$!
  pids+=($jpid)
  exec 7>"$work/jalv.in"
  if [ "$ending" = close ]; then
    helper=$(checkHost jalv "$jpid" | tee /dev/stderr | tail -1)
    [ -n "$helper" ] || die "jalv did not show the plug-in's page"
    kill -TERM "$jpid" # jalv closes its window and the plug-in's editor, then quits
    waitGone "$helper" 5 || die "the helper outlived jalv's closed window"
  else
    helper=$(helperOf "$jpid" 30) || die "jalv started no helper the second time"
    waitPlug 1 >/dev/null || die "jalv's view was not embedded the second time"
    kill -9 "$jpid"
    wait "$jpid" 2>/dev/null
    waitGone "$helper" 5 || die "the helper outlived the killed jalv"
  fi
  exec 7>&-
  waitGone "$jpid" 5 || kill -9 "$jpid"
done
echo "editor end to end: all passed"
