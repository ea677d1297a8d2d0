#!/usr/bin/env bash
# Starts Coffrix on a virtual screen, walks through its windows as a user
# would -- splash, main window, help, password dialog (naming its job, with
# its strength hint for a weak and a strong password) and its confirmation,
# progress window while the key is derived and while the file is
# compressed, the main window saying the job is done; a folder of many
# files, the progress window counting them and the main window naming how
# many went into its .vlt; then three files
# opened together, the progress window at the second and the main window
# once that job is cancelled -- and saves a picture of each in
# docs/screenshots/, then the main window once more on a screen of double
# density (main@2x.png).
#
#   scripts/screenshots.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}" xvfb xauth xdotool openbox imagemagick x11-utils
configure_and_build "$COFFRIX_BUILD" >/dev/null

OUT=$COFFRIX_ROOT/docs/screenshots
WORK=$(mktemp -d)
mkdir -p "$OUT" "$WORK/home"
DISPLAY_NUMBER=${SCREENSHOT_DISPLAY:-97}
export DISPLAY=:$DISPLAY_NUMBER
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 800x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#3b4252' 2>/dev/null || true
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# A file big enough for the progress window to stay up a moment, and a
# batch of three whose second is as big.
tar cf - -C / usr/include usr/share 2>/dev/null | head -c 400000000 >"$WORK/home/holiday-photos.tar" || true
head -c 300000 "$WORK/home/holiday-photos.tar" >"$WORK/home/notes.txt"
cp "$WORK/home/holiday-photos.tar" "$WORK/home/holiday-videos-from-the-summer-by-the-sea.tar"
head -c 300000 "$WORK/home/holiday-photos.tar" >"$WORK/home/budget.ods"

HOME=$WORK/home QT_QPA_PLATFORM=xcb "$COFFRIX_BUILD/coffrix" >/dev/null 2>&1 &
pids+=($!)
coffrix=$!

# The window with this title once it is on screen.
window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window titled '$1'" >&2
    exit 1
}
shot() {  # shot NAME WINDOW-ID: the window with its frame
    sleep 0.4
    import -silent -frame -window "$2" "$OUT/$1.png"
    echo "wrote docs/screenshots/$1.png"
}
# The window with this title, taken while the program that shows it is
# stopped: for a stage that lasts less than a picture takes.
shot_held() {  # shot_held NAME TITLE PID
    local id=""
    for _ in $(seq 400); do
        id=$(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.02
    done
    [ -n "$id" ] || { echo "no window titled '$2'" >&2; exit 1; }
    sleep 0.1
    kill -STOP "$3"
    import -silent -frame -window "$id" "$OUT/$1.png"
    kill -CONT "$3"
    echo "wrote docs/screenshots/$1.png"
}
click() {  # click WINDOW-ID X Y (inside the window)
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
# Types the password into its dialog, then into its confirmation.
type_password_twice() {
    local which
    for which in Validation Confirmation; do
        window "Coffrix Password $which" >/dev/null
        xdotool type --delay 30 "my secret password"
        xdotool key Return Return
    done
}

sleep 2
splash=$(xdotool getactivewindow 2>/dev/null || xdotool search --onlyvisible --class coffrix | head -n 1)
shot splash "$splash"
xdotool key --window "$splash" space

main=$(window Coffrix)
shot main "$main"

click "$main" 56 180  # Help
help=$(window "Coffrix - Help")
shot help "$help"
xdotool key --window "$help" Tab space  # its Ok, below a page of any height

click "$main" 160 180  # Ok
dialog=$(window "Select The File To Encrypt")
sleep 0.5
xdotool type --delay 20 "$WORK/home/holiday-photos.tar"
xdotool key Return

password=$(window "Coffrix Password Validation")
# The strength hint under the box, for a weak password and a strong one.
xdotool type --delay 30 "password2024"
shot strength-weak "$password"
xdotool key ctrl+a BackSpace
xdotool type --delay 30 "correct horse battery staple"
shot strength-strong "$password"
xdotool key ctrl+a BackSpace
xdotool type --delay 30 "my secret password"
shot password "$password"
xdotool key Return Return

confirm=$(window "Coffrix Password Confirmation")
xdotool type --delay 30 "my secret password"
shot confirm "$confirm"
xdotool key Return Return

shot_held progress-key "Preparing Key" "$coffrix"
progress=$(window "Compressing File")
shot progress "$progress"

for _ in $(seq 300); do
    [ -e "$WORK/home/holiday-photos.tar.vlt" ] && [ ! -e "$WORK/home/holiday-photos.tar" ] && break
    sleep 0.1
done
main=$(window Coffrix)
shot done "$main"
click "$main" 256 180  # Exit
sleep 1

# A folder of many files: the progress window counts them as they are read,
# and the main window names how many went into the .vlt.
mkdir -p "$WORK/home/Photos"
cp -r /usr/include /usr/share/doc "$WORK/home/Photos/"
HOME=$WORK/home QT_QPA_PLATFORM=xcb "$COFFRIX_BUILD/coffrix" "$WORK/home/Photos" >/dev/null 2>&1 &
pids+=($!)
type_password_twice
progress=$(window "Compressing File")
sleep 0.3
shot progress-folder "$progress"
for _ in $(seq 600); do
    [ -e "$WORK/home/Photos.vlt" ] && [ ! -e "$WORK/home/Photos" ] && break
    sleep 0.1
done
main=$(window Coffrix)
shot done-folder "$main"
click "$main" 256 180  # Exit
sleep 1

# Three files opened together; the second is cancelled midway.
HOME=$WORK/home QT_QPA_PLATFORM=xcb "$COFFRIX_BUILD/coffrix" "$WORK/home/notes.txt" \
    "$WORK/home/holiday-videos-from-the-summer-by-the-sea.tar" "$WORK/home/budget.ods" >/dev/null 2>&1 &
pids+=($!)
type_password_twice
progress=$(window "Compressing File — File 2 of 3")
sleep 0.5
shot progress-batch "$progress"
xdotool key --window "$progress" Escape
main=$(window Coffrix)
shot cancelled "$main"
click "$main" 256 180  # Exit
sleep 1

# The main window again, at twice the density: its picture and icon come
# from the double-resolution files.
HOME=$WORK/home QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$COFFRIX_BUILD/coffrix" >/dev/null 2>&1 &
pids+=($!)
sleep 2
splash=$(xdotool getactivewindow 2>/dev/null || xdotool search --onlyvisible --class coffrix | head -n 1)
xdotool key --window "$splash" space
main=$(window Coffrix)
shot main@2x "$main"
click "$main" 512 360  # Exit
