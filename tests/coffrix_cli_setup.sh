# Sourced by both halves of the command-line test (coffrix_cli.sh and
# coffrix_cli_edges.sh): a scratch folder and `check`, small conditions,
# term.py to drive a pseudo-terminal, and the files every part starts from.
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"

one_line() { test "$(wc -l <"$1")" -eq 1; }
same() { cmp -s "$1" "$2"; }
listing() { ls -A | sort; }
all() { local condition; for condition; do eval "$condition" || return 1; done; }  # all 'CONDITION'...

# term.py [--stderr FILE] [WAIT=>TYPE...] -- COMMAND...
# Runs COMMAND on a new pseudo-terminal: its controlling terminal and its
# standard input, output and error (with --stderr, error goes through a pipe
# into FILE). Each step waits until the terminal shows WAIT after what the
# step before waited for, then types TYPE (with Python's escapes; <TERM>
# sends SIGTERM instead). Prints what the terminal showed, then "exit N" and
# "echo on|off": the terminal's echo once the command has ended.
cat >term.py <<'EOF'
import fcntl, os, pty, select, signal, subprocess, sys, termios, time
args = sys.argv[1:]
stderr = None
if args[0] == '--stderr':
    stderr, args = args[1], args[2:]
cut = args.index('--')
steps, command = args[:cut], args[cut + 1:]
master, slave = pty.openpty()
def take_terminal():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE if stderr else slave,
                         preexec_fn=take_terminal)
shown, seen, deadline = b'', 0, time.monotonic() + 30
def read(timeout):
    global shown
    if select.select([master], [], [], timeout)[0]:
        shown += os.read(master, 65536)
for step in steps:
    wait, typed = step.split('=>', 1)
    while shown.find(wait.encode(), seen) < 0 and time.monotonic() < deadline:
        if child.poll() is not None and not select.select([master], [], [], 0)[0]:
            break
        read(0.05)
    found = shown.find(wait.encode(), seen)
    if found < 0:
        shown += b'\n[never shown: ' + wait.encode() + b']\n'
        break
    seen = found + len(wait)
    if typed == '<TERM>':
        child.send_signal(signal.SIGTERM)
    else:
        os.write(master, typed.encode().decode('unicode_escape').encode('latin-1'))
while child.poll() is None and time.monotonic() < deadline:
    read(0.05)
if child.poll() is None:
    child.kill()
while select.select([master], [], [], 0)[0] and read(0) is None and len(shown) < 1 << 20:
    pass
if stderr:
    with open(stderr, 'wb') as f:
        f.write(child.stderr.read())
echo = termios.tcgetattr(slave)[3] & termios.ECHO
sys.stdout.write(shown.decode('latin-1'))
print('\nexit', child.wait())
print('echo', 'on' if echo else 'off')
EOF
python=$(command -v /usr/bin/python3 || command -v python3)
term() { "$python" term.py "$@"; }

printf 'the right password\n' >right
printf 'the wrong password\n' >wrong
head -c 300000 /dev/urandom >data.bin
cp data.bin original

