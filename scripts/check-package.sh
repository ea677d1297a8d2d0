#!/usr/bin/env bash
# Checks Coffrix as a package and as a desktop citizen:
#   - builds the Debian package with cpack and runs lintian on it (errors and
#     warnings fail), then checks what it holds, its dependencies and the
#     hardening of the program;
#   - validates the desktop entry, the AppStream metainfo and the manual page;
#   - checks the file managers' actions, GNOME Files' extension among them;
#   - installs with cmake --install into a temporary prefix and asks xdg-mime
#     there, and in the unpacked .deb, whether .vlt files get their type and
#     Coffrix is offered to open them.
#
#   scripts/check-package.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the program alone in build-package/; given one
# (such as build/, after scripts/test.sh) it reuses that build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}" dpkg-dev file binutils man-db groff-base \
    lintian desktop-file-utils appstream shared-mime-info xdg-utils libfile-mimeinfo-perl libglib2.0-bin

if [ $# -gt 0 ]; then
    BUILD=$(cd "$1" && pwd)
    configure_and_build "$BUILD" >/dev/null
else
    BUILD=$COFFRIX_ROOT/build-package
    configure_and_build "$BUILD" -DCOFFRIX_BUILD_TESTS=OFF -DCOFFRIX_BUILD_BENCH=OFF >/dev/null
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
section() { echo; echo "== $*"; }

# ------------------------------------------------------------- the package
section "Debian package"
rm -f "$BUILD"/coffrix_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/coffrix_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

section "lintian"
# (--show-overrides would make the overridden tag fail the run.)
if lintian --fail-on error,warning --display-info --pedantic "$deb"; then
    pass "lintian: no errors or warnings"
else
    fail "lintian reports errors or warnings"
fi

section "What the package holds"
# Exactly these files: the program and what lets the desktop show and use it
# -- no benchmark, no tests, nothing missing.
expected=$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/bin/coffrix
-rw-r--r-- root/root ./usr/share/applications/coffrix.desktop
-rw-r--r-- root/root ./usr/share/doc/coffrix/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/coffrix/SECURITY.md.gz
-rw-r--r-- root/root ./usr/share/doc/coffrix/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/coffrix/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/coffrix.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/coffrix.svg
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/mimetypes/application-x-coffrix-vlt.png
-rw-r--r-- root/root ./usr/share/kio/servicemenus/coffrix-decrypt.desktop
-rw-r--r-- root/root ./usr/share/kio/servicemenus/coffrix-encrypt.desktop
-rw-r--r-- root/root ./usr/share/lintian/overrides/coffrix
-rw-r--r-- root/root ./usr/share/man/man1/coffrix.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.coffrix.coffrix.metainfo.xml
-rw-r--r-- root/root ./usr/share/mime/packages/coffrix.xml
-rw-r--r-- root/root ./usr/share/nautilus-python/extensions/coffrix.py
-rw-r--r-- root/root ./usr/share/nemo/actions/coffrix-decrypt.nemo_action
-rw-r--r-- root/root ./usr/share/nemo/actions/coffrix-encrypt.nemo_action
EOF
)
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
if [ "$actual" = "$expected" ]; then
    pass "files, modes and owners as expected"
else
    fail "package contents differ (- expected, + found):"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' || true
fi
folders=$(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[ -z "$folders" ] || fail "folders must be drwxr-xr-x root/root: $folders"

depends=$(dpkg-deb --field "$deb" Depends)
for dep in qt6-qpa-plugins fonts-liberation libqt6widgets6 libqt6gui6 libqt6dbus6 libqt6core6 libdeflate0 libzxcvbn0 libc6; do
    if [[ ", $depends," =~ ", $dep"[\ ,] ]]; then
        pass "depends on $dep"
    else
        fail "Depends lacks $dep: $depends"
    fi
done
# GNOME Files shows the extension's menu only through nautilus-python.
recommends=$(dpkg-deb --field "$deb" Recommends)
[[ ", $recommends," =~ ", python3-nautilus"[\ ,] ]] && pass "recommends python3-nautilus" ||
    fail "Recommends lacks python3-nautilus: $recommends"
# The description and the program agree on the password's length.
description=$(dpkg-deb --field "$deb" Description)
[[ $description == *"10 to 128 characters"* ]] && pass "the description says 10 to 128 characters" ||
    fail "the description does not say 10 to 128 characters"

# lintian fails a program that is not stripped, not PIE or without RELRO;
# these two it only mentions or does not look at.
dpkg-deb --extract "$deb" "$WORK/deb"
program=$WORK/deb/usr/bin/coffrix
[[ $(readelf -dW "$program") =~ FLAGS.*NOW ]] && pass "bound at start (-z now)" || fail "no BIND_NOW"
[[ $(readelf -W --dyn-syms "$program") == *__stack_chk_fail* ]] && pass "stack protector" ||
    fail "no stack protector"
version=$(dpkg-deb --field "$deb" Version)
[[ $(gzip -dc "$WORK/deb/usr/share/doc/coffrix/changelog.Debian.gz") == "coffrix ($version) "* ]] &&
    pass "the changelog's last entry is version $version" ||
    fail "the changelog's last entry is not version $version"
# README and SECURITY.md are there whole, where the manual page sends readers.
for doc in README.md:README.md docs/SECURITY.md:SECURITY.md; do
    if cmp -s <(gzip -dc "$WORK/deb/usr/share/doc/coffrix/${doc#*:}.gz") "$COFFRIX_ROOT/${doc%%:*}"; then
        pass "/usr/share/doc/coffrix/${doc#*:}.gz is ${doc%%:*}"
    else
        fail "/usr/share/doc/coffrix/${doc#*:}.gz differs from ${doc%%:*}"
    fi
done
gzip -dc "$WORK/deb/usr/share/man/man1/coffrix.1.gz" | grep -q '/usr/share/doc/coffrix/SECURITY.md.gz' &&
    pass "the manual page names /usr/share/doc/coffrix/SECURITY.md.gz" ||
    fail "the manual page does not name where SECURITY.md is"

# ------------------------------------------------------------- metadata
section "Desktop entry, metainfo, manual page"
if desktop-file-validate "$COFFRIX_ROOT/packaging/coffrix.desktop"; then
    pass "desktop-file-validate"
else
    fail "desktop-file-validate"
fi
# Files opened together are one run: the entry takes them all at once.
grep -qx 'Exec=coffrix %F' "$COFFRIX_ROOT/packaging/coffrix.desktop" && pass "Exec=coffrix %F" ||
    fail "the desktop entry does not take several files at once (Exec=coffrix %F)"
# The file managers' actions: neither kind is a desktop entry that
# desktop-file-validate knows (a KDE service menu is Type=Service, a Nemo
# action an ini file of its own), so their shape is checked here: the keys
# each file manager reads, and a command that hands the selected files to
# the windows with the right job.
if python3 - "$WORK/deb/usr/share" <<'PY'
import configparser, pathlib, sys
share = pathlib.Path(sys.argv[1])
problems = []
def read(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser
for job in ("encrypt", "decrypt"):
    command = "coffrix --window --%s %%F" % job
    menu = read(share / "kio/servicemenus" / ("coffrix-%s.desktop" % job))
    entry = menu["Desktop Entry"] if menu.has_section("Desktop Entry") else {}
    if entry.get("Type") != "Service" or "KonqPopupMenu/Plugin" not in entry.get("X-KDE-ServiceTypes", ""):
        problems.append("Dolphin %s: not a service menu" % job)
    wanted = "all/allfiles;inode/directory;" if job == "encrypt" else "application/x-coffrix-vlt;"
    if entry.get("MimeType") != wanted:
        problems.append("Dolphin %s: MimeType %r, not %r" % (job, entry.get("MimeType"), wanted))
    for action in filter(None, entry.get("Actions", "").split(";")):
        group = "Desktop Action " + action
        if not menu.has_section(group) or not menu[group].get("Name") or menu[group].get("Exec") != command:
            problems.append("Dolphin %s: action %s lacks a name or the command %r" % (job, action, command))
    if entry.get("Actions") != job + ";":
        problems.append("Dolphin %s: Actions %r" % (job, entry.get("Actions")))
    action = read(share / "nemo/actions" / ("coffrix-%s.nemo_action" % job))
    group = action["Nemo Action"] if action.has_section("Nemo Action") else {}
    if group.get("Exec") != command or group.get("Name") != "%s with Coffrix" % job.capitalize():
        problems.append("Nemo %s: name or command" % job)
    if group.get("Selection") != "notnone" or not (group.get("Extensions") or group.get("Mimetypes")):
        problems.append("Nemo %s: which selections it is for" % job)
    # Folders are encrypted whole; only .vlt files are decrypted.
    if job == "encrypt" and group.get("Extensions") != "any;":
        problems.append("Nemo encrypt: Extensions %r leaves out folders" % group.get("Extensions"))
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
then
    pass "Dolphin's service menus and Nemo's actions"
else
    fail "the file managers' actions"
fi

# GNOME Files' extension: valid Python, where nautilus-python looks, and,
# run against a stand-in for Nautilus's API, offering the two jobs on the
# files they are for and starting coffrix with them.
extension=$WORK/deb/usr/share/nautilus-python/extensions/coffrix.py
if python3 -m py_compile "$extension" 2>&1; then
    pass "the GNOME Files extension is valid Python"
else
    fail "the GNOME Files extension does not compile"
fi
if python3 - "$extension" <<'PY'
import importlib.util, subprocess, sys, types

class MenuItem:
    def __init__(self, name, label, tip="", icon=""):
        self.name, self.label, self.handlers = name, label, []
    def connect(self, signal, handler):
        self.handlers.append(handler)
    def activate(self):
        for handler in self.handlers:
            handler(self)

class Location:
    def __init__(self, path): self.path = path
    def get_path(self): return self.path

class File:
    def __init__(self, path, folder=False, scheme="file"):
        self.path, self.folder, self.scheme = path, folder, scheme
    def is_directory(self): return self.folder
    def get_uri_scheme(self): return self.scheme
    def get_location(self): return Location(self.path)
    def is_mime_type(self, mime): return mime == "application/x-coffrix-vlt" and self.path.lower().endswith(".vlt")

gi = types.ModuleType("gi")
gi.require_version = lambda name, version: None
repository = types.ModuleType("gi.repository")
repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
gi.repository = repository
sys.modules.update({"gi": gi, "gi.repository": repository})
started = []
subprocess.Popen = lambda args, **kwargs: started.append(args)

spec = importlib.util.spec_from_file_location("coffrix_extension", sys.argv[1])
extension = importlib.util.module_from_spec(spec)
spec.loader.exec_module(extension)
menu = extension.CoffrixMenu()
problems = []
def labels(files):
    return [item.label for item in menu.get_file_items(files)]
cases = [
    ([File("/h/a.txt"), File("/h/b.odt")], ["Encrypt with Coffrix"]),
    ([File("/h/a.vlt"), File("/h/B.VLT")], ["Encrypt with Coffrix", "Decrypt with Coffrix"]),
    ([File("/h/a.vlt"), File("/h/b.txt")], ["Encrypt with Coffrix"]),
    ([File("/h/photos", folder=True)], ["Encrypt with Coffrix"]),
    ([File("/h/a.txt"), File("/h/photos", folder=True)], ["Encrypt with Coffrix"]),
    ([File("/h/a.vlt"), File("/h/old.vlt", folder=True)], ["Encrypt with Coffrix"]),
    ([File("/r/a.txt", scheme="sftp")], []),
]
for files, wanted in cases:
    if labels(files) != wanted:
        problems.append("%s: %s, not %s" % ([f.path for f in files], labels(files), wanted))
# The window-less form of Nautilus 3 passes the window first.
if [i.label for i in menu.get_file_items(None, [File("/h/a.txt")])] != ["Encrypt with Coffrix"]:
    problems.append("the window and the files are not both taken")
for label, job in (("Encrypt with Coffrix", "encrypt"), ("Decrypt with Coffrix", "decrypt")):
    started.clear()
    [item for item in menu.get_file_items([File("/h/-a.vlt"), File("/h/b c.vlt")]) if item.label == label][0].activate()
    if started != [["coffrix", "--window", "--" + job, "--", "/h/-a.vlt", "/h/b c.vlt"]]:
        problems.append("%s starts %s" % (label, started))
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
then
    pass "GNOME Files: the two jobs on the right files, each starting coffrix with them"
else
    fail "the GNOME Files extension"
fi

# --no-net: the screenshots' addresses are not fetched (only Debian's
# archive may be reachable). validate-tree also ties the metainfo to the
# desktop entry it launches, in the tree the package installs.
if appstreamcli validate --no-net --strict --pedantic "$COFFRIX_ROOT"/packaging/*.metainfo.xml &&
    appstreamcli validate-tree --no-net --strict --pedantic "$WORK/deb"; then
    pass "appstreamcli validate"
else
    fail "appstreamcli validate"
fi

man_page=$WORK/deb/usr/share/man/man1/coffrix.1.gz
warnings=$( { LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" >/dev/null; } 2>&1)
[ -z "$warnings" ] && pass "man page renders without warnings" || fail "man page: $warnings"
whatis=$(lexgrog "$man_page" 2>&1 || true)
[[ $whatis == *'"coffrix - protect a file with a password"' ]] &&
    pass "lexgrog finds the NAME line" || fail "lexgrog: $whatis"

# ------------------------------------------------------------- pictures
section "Pictures and icons"
# WxH of a PNG or JPEG, as file(1) tells it (the last WxH it prints: for a
# JPEG the first is the pixel density).
size_of() { file -b "$1" | grep -Eo '[0-9]+ ?x ?[0-9]+' | tail -n 1 | tr -d ' '; }
for size in 16 32 48 64 128 256; do
    for icon in apps/coffrix.png mimetypes/application-x-coffrix-vlt.png; do
        icon=$WORK/deb/usr/share/icons/hicolor/${size}x${size}/$icon
        [ "$(size_of "$icon")" = "${size}x${size}" ] || fail "${icon#"$WORK"/deb} is $(size_of "$icon")"
    done
done
grep -q '<icon name="application-x-coffrix-vlt"/>' "$WORK/deb/usr/share/mime/packages/coffrix.xml" &&
    pass "the .vlt type names its own icon" || fail "the .vlt type names no icon of its own"

for picture in splash main; do
    read -r w h <<<"$(size_of "$COFFRIX_ROOT/assets/$picture.jpg" | tr x ' ')"
    [ "$(size_of "$COFFRIX_ROOT/assets/$picture@2x.jpg")" = "$((2 * w))x$((2 * h))" ] ||
        fail "$picture@2x.jpg is not twice the size of $picture.jpg"
done
pass "icon and picture sizes"

# ------------------------------------------------------------- installing
section "Installing"
# xdg-mime sees only DATA_DIR and the system's own data, no user or desktop
# settings. It asks a helper that depends on the desktop: without one, Perl's
# File::MimeInfo (which matches any letter case whatever the glob says); on
# GNOME and others, GIO, which keeps to the glob's rules as desktops do. The
# files hold some bytes: GIO takes an empty file for text.
for name in x.vlt X.VLT x.vlt.bak; do
    head -c 64 /dev/zero | tr '\0' '\207' >"$WORK/$name"
done
xdg() {  # xdg DESKTOP DATA_DIR XDG-MIME-ARGUMENTS...
    local desktop=$1 data=$2; shift 2
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
        ${desktop:+XDG_CURRENT_DESKTOP=$desktop} \
        HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CONFIG_DIRS="$WORK/home/config" \
        XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data:/usr/share" xdg-mime "$@"
}
check_mime() {  # check_mime WHERE DATA_DIR
    local where=$1 data=$2 desktop name type
    for desktop in "" GNOME; do
        for name in x.vlt X.VLT; do
            type=$(xdg "$desktop" "$data" query filetype "$WORK/$name")
            [ "$type" = application/x-coffrix-vlt ] && pass "$where: $name is $type (${desktop:-no desktop})" ||
                fail "$where: $name is '$type', not application/x-coffrix-vlt (${desktop:-no desktop})"
        done
        type=$(xdg "$desktop" "$data" query filetype "$WORK/x.vlt.bak")
        [ "$type" != application/x-coffrix-vlt ] || fail "$where: x.vlt.bak taken for a .vlt file"
    done
    type=$(xdg "" "$data" query default application/x-coffrix-vlt)
    [ "$type" = coffrix.desktop ] && pass "$where: .vlt files open with $type" ||
        fail "$where: .vlt files open with '$type', not coffrix.desktop"
}

# Straight into a prefix: the install itself updates the MIME and desktop
# databases there.
prefix=$WORK/prefix
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install"; }
[ -f "$prefix/share/mime/mime.cache" ] || fail "cmake --install did not update the MIME database"
[ -f "$prefix/share/applications/mimeinfo.cache" ] || fail "cmake --install did not update the desktop database"
check_mime "cmake --install" "$prefix/share"
# Dolphin runs a service menu from a user's folder only when it is executable.
for job in encrypt decrypt; do
    [ -x "$prefix/share/kio/servicemenus/coffrix-$job.desktop" ] &&
        pass "cmake --install: Dolphin's $job menu is executable" ||
        fail "cmake --install: Dolphin's $job menu is not executable"
done

# Under DESTDIR the databases are left to the package system.
DESTDIR=$WORK/stage cmake --install "$BUILD" --prefix /usr >/dev/null
if [ -e "$WORK/stage/usr/share/mime/mime.cache" ] || [ -e "$WORK/stage/usr/share/applications/mimeinfo.cache" ]; then
    fail "cmake --install under DESTDIR updated the databases"
else
    pass "DESTDIR install leaves the databases alone"
fi

# The unpacked .deb, after what dpkg's triggers run on installation.
XDG_DATA_DIRS="$WORK/deb/usr/share" update-mime-database "$WORK/deb/usr/share/mime"
update-desktop-database "$WORK/deb/usr/share/applications"
check_mime ".deb" "$WORK/deb/usr/share"

echo
if [ "$failures" -gt 0 ]; then
    echo "check-package: $failures check(s) failed" >&2
    exit 1
fi
echo "check-package: all good"
