#!/bin/bash
# A trial of the program as a new user would make it, on a notebook of
# 100,000 notes and 50,000 tasks (the layout of startup_bench's generated
# notebook) with a 1 MB note (markdown_note.h's mixed note) and a note of
# 5,000 tasks, while hover_probe_tool times every hover repaint of two
# sidebar rows, ui_ping_tool times the UI thread's answer to a ping every
# 2 ms and, once the MCP server is switched on in the settings, a client of
# the official MCP SDK reads a note every 200 ms (bench/mcp_trial_reader.mjs).
# Each step's line ("step NAME samples N median MS longest MS over-50 K
# unanswered U") goes to standard output, then each step's longest
# UI-thread stall ("stall NAME longest MS over-16 K own MS own-over-16 K ran
# MS", own: less the waits for a processor) and the client's longest read in
# each step ("mcp NAME calls N longest MS failed F"; a read while a dialog
# is open is refused, so fails); screenshots and the probes' samples to the
# work folder.
#
# Besides the board, the task list's layouts, the calendar, the dialogs and
# the 1 MB note, the walk types searches, opens and moves a canvas, renames,
# moves, trashes and restores a note from the sidebar, undoes and redoes in
# the 1 MB note, pastes it whole into another note and closes the tabs.
#
#     cmake --build build --target tavrik-desktop hover_probe_tool ui_ping_tool tavrik_screenshot
#     taskset -c 2-14 xvfb-run -a -s "-screen 0 1600x1000x24" bench/hover_trial.sh build [work-folder]
#
# The MCP server listens on its fixed port: on a machine others test on,
# give the trial a network of its own, beside the same X server:
#     xvfb-run ... unshare -n sh -c 'ip link set lo up && bench/hover_trial.sh build'
# TAVRIK_TRIAL_PROGRAM names another program to walk (a copy built before a
# change, for figures before and after beside each other).
#
# The clicks are placed for the main window as it first opens on that
# screen (1280 × 800 at 160, 100) in Polish; "unanswered" samples while a
# menu or a dialog holds the pointer are the probe's, not the window's.
# Look at the screenshots: when the editor page stops answering after the
# keys in the 1 MB note's Markdown editor, the note stays shown and the later
# steps' clicks and keys land in it instead of on the board.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?build folder}" && pwd)
WORK=${2:-/tmp/tavrik-hover-trial}
NOTEBOOK=$WORK/Notebook
mkdir -p "$WORK"
if [ ! -f "$WORK/complete" ]; then
    rm -rf "$NOTEBOOK"
    python3 - "$NOTEBOOK" <<'EOF'
import os, sys
base = sys.argv[1]
FOLDERS, NOTES, TASKS = 100, 100000, 50000
for f in range(FOLDERS):
    os.makedirs(f"{base}/Folder {f}", exist_ok=True)
for n in range(NOTES):
    with open(f"{base}/Folder {n % FOLDERS}/Note {n}.md", "w") as out:
        out.write(f"# Note {n}\n\nA paragraph of the note, long enough to read like one, with a few words more.\n\n")
        for t in range(n, TASKS, NOTES):
            out.write(f"- [ ] Task {t} of note {n}\n")
section = ("## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n"
    "A second line of the paragraph with more words in it, to make it a realistic length.\n\n"
    "- [ ] an open task\n- [x] a finished task\n- a plain item\n\n> a quote\n\n```js\nconst x = 1;\n```\n\n")
text = "# Note\n\n"
while len(text) < 1024 * 1024:
    text += section
open(f"{base}/Big note.md", "w").write(text)
# A task list document (its layouts), in a folder listed after the others.
os.makedirs(f"{base}/Lists", exist_ok=True)
with open(f"{base}/Lists/tasks.md", "w") as out:
    out.write("# Board list\n\n" + "".join(f"- [ ] Listed task {t}\n" for t in range(2000)))
EOF
    touch "$WORK/complete"
fi
# What the later steps open and change: a canvas of 1,000 cards, 500 arrows
# and 2,000 strokes, a note the copied 1 MB note is pasted into and the note
# of 5,000 tasks the section command marks done; all made again, and the note
# the sidebar steps move put back, on every run. The 5,000 tasks are open
# again (a later run's section step would otherwise find them done and time
# nothing), and the task files the last run gave them are gone.
python3 - "$NOTEBOOK" <<'EOF'
import json, os, random, re, sys
base = sys.argv[1]
section = f"{base}/Section of 5000.md"
if os.path.exists(section):
    for task_id in re.findall(r'"id":"(tsk_[0-9a-f]+)"', open(section).read()):
        try:
            os.remove(f"{base}/.tavrik/tasks/{task_id}.md")
        except FileNotFoundError:
            pass
with open(section, "w") as out:
    out.write("# Section of 5000\n\n" + "".join(f"- [ ] Section task {t}\n" for t in range(5000)))
random.seed(7)
nodes = [{"id": f"n{i}", "kind": "sticky" if i < 700 else "text", "x": random.uniform(-4000, 4000),
          "y": random.uniform(-3000, 3000), "width": 184.0, "height": 124.0, "text": f"Card {i} with a few words",
          "color": "yellow"} for i in range(1000)]
edges = [{"from": f"n{i}", "to": f"n{(i * 7 + 3) % 1000}"} for i in range(500)]
strokes = []
for i in range(2000):
    x, y = random.uniform(-4000, 4000), random.uniform(-3000, 3000)
    strokes.append({"brush": "pen", "color": 0, "points": [[x + k * 3.0, y + (k % 5) * 2.0] for k in range(40)]})
json.dump({"version": 3, "nodes": nodes, "edges": edges, "strokes": strokes}, open(f"{base}/Board canvas.canvas", "w"))
open(f"{base}/Paste target.md", "w").write("# Paste target\n\nA short note.\n")
EOF
[ -f "$NOTEBOOK/Folder 1/Note 0.md" ] && mv "$NOTEBOOK/Folder 1/Note 0.md" "$NOTEBOOK/Folder 0/Note 0.md"

HOME_DIR=$(mktemp -d "$WORK/home-XXXXXX")
mkdir -p "$HOME_DIR/config/Tavrik Desktop"
# The editor modes in the header, to reach the plain Markdown editor.
echo '{"show_editor_modes": true}' > "$HOME_DIR/config/Tavrik Desktop/preferences.json"
export HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/config XDG_DATA_HOME=$HOME_DIR/data XDG_CACHE_HOME=$HOME_DIR/cache
export QTWEBENGINE_DISABLE_SANDBOX=1

CTL=$WORK/ctl
ACK=$WORK/ack
rm -f "$CTL"
mkfifo "$CTL"
TAVRIK_HOVER_ACK=$ACK TAVRIK_HOVER_LOG=$WORK/samples.log \
    "$BUILD/bench/hover_probe_tool" 290 223 290 264 175 205 225 75 100 10000 < "$CTL" &
PROBE=$!
exec 3> "$CTL"
ctl() { echo "$*" >&3; }
# The steps' start times, to cut the pings' log into steps.
step() {
    ctl "step $*"
    echo "$(date +%s%3N) $*" >> "$WORK/steps.log"
}
shot() { "$BUILD/src/app/tavrik_screenshot" "$WORK/$1.png" 2>/dev/null; }
# A click with the probe's pointer moves stopped; a third argument names
# another button (3: the context menu).
click() {
    rm -f "$ACK"
    ctl pause
    for _ in $(seq 1 300); do [ -f "$ACK" ] && break; sleep 0.05; done
    # A menu takes a click on an item only after the pointer has moved onto it.
    xdotool mousemove "$1" "$2"
    sleep 0.2
    xdotool click "${3:-1}"
    sleep 0.05
    ctl resume
}

# The reader of notes through the MCP server, until the first session
# ends; the trial goes on without it where node or the SDK is missing.
SDK=$HERE/../libs/core/tests/ai/js
READER=
read_notes() {
    if ! command -v node > /dev/null || [ ! -d "$SDK/node_modules/@modelcontextprotocol/sdk" ]; then
        echo "no node or MCP SDK: the trial reads no notes through the MCP server" >&2
        return
    fi
    node "$HERE/mcp_trial_reader.mjs" "$SDK" http://127.0.0.1:47831/mcp 100000 100 200 "$WORK/mcp.log" \
        2>> "$WORK/mcp.err" &
    READER=$!
}

rm -f "$WORK/steps.log" "$WORK/pings.log" "$WORK/mcp.log" "$WORK/mcp.err"
# The program and, once its window shows, the pings to that window.
launch() {
    "${TAVRIK_TRIAL_PROGRAM:-$BUILD/src/tavrik-desktop}" "$NOTEBOOK" >> "$WORK/program.log" 2>&1 &
    APP=$!
    local window
    window=$(xdotool search --sync --onlyvisible --name Tavrik | head -1)
    "$BUILD/bench/ui_ping_tool" "$window" "$WORK/pings.log" >> "$WORK/pings.out" &
}

ctl pause
: > "$WORK/program.log"
launch
step start; ctl resume; sleep 8; shot start
# The settings' MCP page: the server switched on, the dialog closed.
step mcp-on; click 381 868; sleep 3; click 478 549; sleep 1; click 1129 201; sleep 1; click 927 823; sleep 2
read_notes
step board-open; click 927 713; sleep 5; shot board
step tick-task; click 470 276; sleep 3; shot ticked
step filter-panel-open; click 1405 154; sleep 4; shot filters
step filter-panel-close; click 1405 154; sleep 3
step notes-click
for y in 389 426 462 497 533 569 389 426 605 641; do click 290 "$y"; sleep 1.5; done
shot note
step search-open; click 290 264; sleep 2
step search-type-name; click 927 219; xdotool type --delay 120 "Big note"; sleep 3; shot search
step big-open; click 507 276; sleep 8; shot big
step rich-type-1MB; click 783 423; xdotool key End; xdotool type --delay 150 " typed in the rich page"
step rich-autosave-1MB; sleep 6; shot rich
step plain-switch-1MB; click 1398 154; sleep 6; shot plain
step plain-type-1MB; click 1238 331; xdotool key End; xdotool type --delay 150 " typed in the plain editor"
step plain-autosave-1MB; sleep 8; shot plain-typed
step visual-again; click 1322 154; sleep 6
step board-again; click 290 183; sleep 3
step filter-section; click 1405 154; sleep 2; click 1264 287; xdotool type --delay 100 "Section task"; click 1381 873; sleep 4
step section-menu; click 1387 231; sleep 1
step section-mark-done-5000; click 1279 256
for _ in $(seq 1 900); do
    [ "$(grep -c '^- \[x\] Section task' "$NOTEBOOK/Section of 5000.md")" = 5000 ] && break
    sleep 1
done
shot section-done
step note-after-section; click 290 426; sleep 4; shot note-after-section
step list-open; click 290 264; sleep 2; click 927 219; xdotool key ctrl+a; xdotool type --delay 120 "Board list"; sleep 3
click 495 276; sleep 5; shot list
step list-layout-table; click 1370 155; sleep 1; click 1400 202; sleep 4; shot list-table
step list-layout-cards; click 1370 155; sleep 1; click 1400 224; sleep 4; shot list-cards
step list-layout-list; click 1370 155; sleep 1; click 1400 179; sleep 4
step calendar-open; click 290 223; sleep 3; click 927 725; sleep 4; shot calendar
step calendar-month; for x in 1109 1109 996; do click "$x" 227; sleep 1.5; done; shot calendar-month
step calendar-day; click 686 530; sleep 1.5; click 748 430; sleep 1.5
ctl "target 484 257 484 289 425 240 205 65"
step sync-dialog-open; click 194 867; sleep 4; shot sync
step sync-dialog-sync-page; click 484 421; sleep 3
step sync-dialog-close; click 926 823; sleep 2
step settings-open; click 381 868; sleep 4; shot settings
step settings-notebooks; click 488 453; sleep 3; shot settings-notebooks
step settings-tasks; click 488 387; sleep 3
step settings-close; click 905 823; sleep 2
ctl "target 290 223 290 264 175 205 225 75"
# The note search with words every note holds, then a task's title typed
# after Ctrl+F.
step search-type-content; click 290 264; sleep 2; click 927 219; xdotool key ctrl+a; xdotool type --delay 120 "paragraph"; sleep 5; shot search-content
step search-type-task; xdotool key ctrl+f; sleep 1; xdotool key ctrl+a; xdotool type --delay 120 "Task 4242"; sleep 4
# The canvas opens at 100 %: a card dragged away and back, the view
# scrolled, then zoomed out to show every card.
step canvas-open; click 927 219; xdotool key ctrl+a; xdotool type --delay 120 "Board canvas"; sleep 3; click 507 276; sleep 5; shot canvas
step canvas-drag-card
ctl pause; sleep 0.5
xdotool mousemove 1303 540 mousedown 1
for i in $(seq 1 20); do xdotool mousemove $((1303 + i * 10)) 540; sleep 0.03; done
xdotool mouseup 1; sleep 1.5
xdotool mousemove 1503 540 mousedown 1
for i in $(seq 1 20); do xdotool mousemove $((1503 - i * 10)) 540; sleep 0.03; done
xdotool mouseup 1; sleep 1.5
ctl resume
step canvas-scroll; ctl pause; xdotool mousemove 900 600
for _ in $(seq 1 10); do xdotool click 5; sleep 0.05; done
for _ in $(seq 1 10); do xdotool click 4; sleep 0.05; done
sleep 1.5
step canvas-zoom-out
for _ in $(seq 1 8); do xdotool keydown ctrl click 5 keyup ctrl; sleep 0.1; done
sleep 2; ctl resume; shot canvas-zoomed
# The sidebar's menu on the first note of Folder 0 (Note 0): renamed and
# back, moved to Folder 1 (the file dialog's second row), then the next
# note trashed and restored from the trash.
step sidebar-rename; click 280 390 3; sleep 1; click 350 467; sleep 1; xdotool type --delay 60 "Note 0 renamed"; xdotool key Return; sleep 4
step sidebar-rename-back; click 280 390 3; sleep 1; click 350 467; sleep 1; xdotool type --delay 60 "Note 0"; xdotool key Return; sleep 4
step sidebar-move-dialog; click 280 390 3; sleep 1; click 350 489; sleep 2
step sidebar-move; click 629 342; sleep 0.5; click 984 612; sleep 4; shot moved
step sidebar-trash; click 280 390 3; sleep 1; click 350 511; sleep 1.5; click 782 478; sleep 4; shot trashed
step trash-open; click 190 317; sleep 2; click 251 362; sleep 2; shot trash
step trash-restore; click 384 401; sleep 4
step trash-close; click 251 362; sleep 1; click 190 317; sleep 2; shot restored
# The tabs closed one by one from the sidebar's keys, each showing the one
# before.
step tabs-close; for _ in 1 2 3 4 5 6; do xdotool key ctrl+w; sleep 1.5; done; shot tabs-closed
# Undo and redo in the 1 MB note's rich page, then the whole note copied
# in the Markdown editor and pasted into another note.
step big-open-again; click 290 264; sleep 2; click 927 219; xdotool key ctrl+a; xdotool type --delay 120 "Big note"; sleep 3; click 507 276; sleep 8
step rich-type-again-1MB; click 783 423; xdotool key End; xdotool type --delay 150 " undo me"; sleep 3
step rich-undo-1MB; for _ in 1 2 3 4; do xdotool key ctrl+z; sleep 0.5; done; sleep 2
step rich-redo-1MB; for _ in 1 2 3 4; do xdotool key ctrl+shift+z; sleep 0.5; done; sleep 2; shot redone
step plain-copy-1MB; click 1398 154; sleep 6; click 1238 331; xdotool key ctrl+a; sleep 0.5; xdotool key ctrl+c; sleep 2
step paste-open; click 290 264; sleep 2; click 927 219; xdotool key ctrl+a; xdotool type --delay 120 "Paste target"; sleep 3; click 507 276; sleep 4
step paste-1MB; click 1238 331; xdotool key ctrl+End; xdotool key ctrl+v; sleep 6; shot pasted
step paste-undo-1MB; xdotool key ctrl+z; sleep 4
step visual-after-paste; click 1322 154; sleep 4
step idle; sleep 3
step quit; ctl pause
if [ -n "$READER" ]; then kill "$READER"; wait "$READER"; fi
kill "$APP"; wait "$APP"
step restart; launch; ctl resume; sleep 8; shot restart
step idle-after-restart; sleep 3
step quit-again; ctl pause; kill "$APP"; wait "$APP"
ctl quit
exec 3>&-
wait "$PROBE"
rm -f "$CTL"
# Each step's longest UI-thread stall: a ping belongs to the step it was
# sent in; pings under 4 ms are not logged. "own" is the same less the time
# the UI thread, ready to run, waited for a processor meanwhile (the pings'
# fourth column), and "ran" the longest time it ran within one stall.
awk 'NR == FNR { start[++n] = $1; name[n] = $2; next }
    { for (i = n; i > 0 && start[i] > $1; --i) ; if (i > 0) {
        if ($2 > worst[i]) worst[i] = $2; if ($2 > 16) over[i]++
        own = NF >= 4 && $4 >= 0 ? $2 - $4 : $2; if (own > own_worst[i]) own_worst[i] = own; if (own > 16) own_over[i]++
        if (NF >= 3 && $3 > ran[i]) ran[i] = $3 } }
    END { for (i = 1; i <= n; ++i) printf "stall %s longest %.1f over-16 %d own %.1f own-over-16 %d ran %.1f\n", name[i], worst[i], over[i], own_worst[i], own_over[i], ran[i] }' \
    "$WORK/steps.log" "$WORK/pings.log"
# The client's reads by the step they ended in.
[ -s "$WORK/mcp.log" ] && awk 'NR == FNR { start[++n] = $1; name[n] = $2; next }
    { for (i = n; i > 0 && start[i] > $1; --i) ; if (i > 0) {
        calls[i]++; if ($2 > worst[i]) worst[i] = $2; if ($3 != "ok") failed[i]++ } }
    END { for (i = 1; i <= n; ++i) if (calls[i]) printf "mcp %s calls %d longest %.1f failed %d\n", name[i], calls[i], worst[i], failed[i] }' \
    "$WORK/steps.log" "$WORK/mcp.log"
