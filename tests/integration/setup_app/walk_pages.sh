#!/bin/sh
# Runs inside xvfb-run: starts Setup, clicks through its pages like a user and
# takes a screenshot of each page. $1 Setup binary, $2 drive argument,
# $3 output directory, $4 "cancel" to click the progress page's Cancel link,
# "abort" to answer the installer's error box with its default button (Abort),
# "keyboard" to walk the whole installation with keys only.
# Link positions are those of the page templates at 96 DPI.
set -u
SETUP=$1
DRIVE=$2
OUT=$3
MODE=${4:-install}
TITLE="Tovrin Config Setup"

visible_window() {
    i=0
    while [ $i -lt 100 ]; do
        w=$(xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | head -n1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
click() {  # window x y; a page ignores presses in its first double-click interval
    sleep 0.5
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 click 1
    sleep 0.5
}
press() {  # keys to the focused window
    sleep 0.3
    xdotool key "$@"
    sleep 0.5
}
shot() {
    import -window root "$OUT/$1.png" 2>/dev/null
}

"$SETUP" ${DRIVE:+"$DRIVE"} > "$OUT/setup.out" 2>&1 &
PID=$!

if ! w=$(visible_window); then
    echo "no welcome page on $DISPLAY"
    if kill -0 $PID 2>/dev/null; then kill $PID; else wait $PID; echo "setup ended with $?"; fi
    cat "$OUT/setup.out"
    exit 1
fi
sleep 0.5; shot page1-welcome
if [ "$MODE" = keyboard ]; then
    press Return                  # Continue > has the focus
    w=$(visible_window) || exit 1
    shot page2-licence
    press Tab                     # from the licence text to the acceptance box
    press space
    press Tab                     # Continue >, now enabled
    shot page2-keyboard-focus
    press Return                  # installs
else
    click "$w" 176 376            # Continue >
    w=$(visible_window) || exit 1
    shot page2-licence
    click "$w" 162 338            # acceptance box
    shot page2-accepted
fi
if [ "$MODE" = keyboard ]; then
    :
elif [ "$MODE" = cancel ]; then
    # The installation runs as soon as the progress page shows; the installer
    # is slowed down so the Cancel link can be clicked during it.
    xdotool mousemove --window "$w" 176 384 click 1 &
    sleep 1.5
    shot page4-progress
    w=$(visible_window) || exit 1
    click "$w" 176 384            # Cancel link
    box=$(xdotool search --sync --onlyvisible --name "Korvex Tovrin Software Setup" | head -n1)
    shot page4-cancel-question
    xdotool windowfocus --sync "$box" key Return   # Yes is the default button
elif [ "$MODE" = abort ]; then
    click "$w" 176 384            # Continue > (installs)
    box=$(xdotool search --sync --onlyvisible --name "^Error$" | head -n1)
    sleep 0.5; shot page4-error-box
    xdotool windowfocus --sync "$box" key Return   # Abort is the default button
    box=$(xdotool search --sync --onlyvisible --name "^FatalError$" | head -n1)
    sleep 0.5; shot page4-fatal-box
    xdotool windowfocus --sync "$box" key Return
else
    click "$w" 176 384            # Continue > (installs)
fi
i=0
while [ $i -lt 300 ] && ! grep -q "TERMINATE" "${TOVRIN_SETUP_ROOT:-/var/lib/tovrin-setup}/msi.log" 2>/dev/null; do
    sleep 0.1; i=$((i + 1))
done
sleep 1
w=$(visible_window) || exit 1
shot page3-finish
if [ "$MODE" = keyboard ]; then
    press Tab                     # from the check box to Finish
    shot page3-keyboard-focus
    press Return
else
    click "$w" 176 384            # Finish
fi
i=0
while kill -0 $PID 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 $PID 2>/dev/null; then echo "Setup did not end"; kill $PID; exit 1; fi
wait $PID
echo "setup-exit=$?"
sleep 2                           # the tool starts through its task
