# "Encrypt with Coffrix" and "Decrypt with Coffrix" in the context menu of
# GNOME Files (nautilus-python). The chosen files and folders go to the
# windows with that job, as from the other file managers:
# coffrix --window --encrypt FILE-OR-FOLDER...
import os
import subprocess

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

VLT_TYPE = "application/x-coffrix-vlt"


def local_paths(files):
    """The paths of the files and folders, or nothing if any is not local."""
    paths = []
    for item in files:
        if item.get_uri_scheme() != "file":
            return []
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        paths.append(path)
    return paths


def is_vlt(item, path):
    return item.is_mime_type(VLT_TYPE) or path.lower().endswith(".vlt")


def run(job, paths):
    # Started on its own: the file manager neither waits for it nor ends it.
    subprocess.Popen(["coffrix", "--window", "--" + job, "--", *paths],
                     stdin=subprocess.DEVNULL, start_new_session=True)


class CoffrixMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 passes the files alone; earlier versions the window first.
        files = args[-1]
        paths = local_paths(files)
        if not paths:
            return []
        items = []
        encrypt = Nautilus.MenuItem(name="CoffrixMenu::Encrypt", label="Encrypt with Coffrix",
                                    tip="Encrypt the selected files and folders into .vlt files, with one password",
                                    icon="coffrix")
        encrypt.connect("activate", lambda _item: run("encrypt", paths))
        items.append(encrypt)
        if all(not item.is_directory() and is_vlt(item, path) for item, path in zip(files, paths)):
            decrypt = Nautilus.MenuItem(name="CoffrixMenu::Decrypt", label="Decrypt with Coffrix",
                                        tip="Decrypt the selected .vlt files, with one password",
                                        icon="coffrix")
            decrypt.connect("activate", lambda _item: run("decrypt", paths))
            items.append(decrypt)
        return items

    def get_background_items(self, *args):
        return []
