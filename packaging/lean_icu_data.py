"""A libicudata with only the items the module reads, for the wheel.

    python lean_icu_data.py LIBICUDATA ITEMS OUTDIR

LIBICUDATA is the system's data library (libicudata.so.NN), whose one symbol
icudtNN_dat holds ICU's data package; ITEMS lists the items to keep
(packaging/icu-data-items.txt). Writes OUTDIR/libicudata.so.NN, a drop-in for
the system's library, with ICU's own tools (icu-devtools: icupkg, genccode)
and the C compiler. scripts/build-wheel puts it where auditwheel looks first.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile


def data_package(library):
    """The bytes of the icudtNN_dat symbol and the package name (icudtNNl)."""
    with open(library, "rb") as stream:
        elf = ELFFile(stream)
        for symbol in elf.get_section_by_name(".dynsym").iter_symbols():
            if re.fullmatch(r"icudt\d+_dat", symbol.name):
                section = elf.get_section(symbol["st_shndx"])
                stream.seek(symbol["st_value"] - section["sh_addr"] + section["sh_offset"])
                return stream.read(symbol["st_size"]), symbol.name.removesuffix("_dat") + "l"
    raise SystemExit(f"{library}: no icudtNN_dat symbol")


def tool(name):
    # Debian installs ICU's tools in /usr/sbin, which a user's PATH may lack.
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")
    if not found:
        raise SystemExit(f"{name} not found (Debian package icu-devtools)")
    return found


def main(library, items, outdir):
    data, package = data_package(library)
    soname = os.path.basename(library)
    with tempfile.TemporaryDirectory() as work:
        full = os.path.join(work, "full", package + ".dat")
        lean = os.path.join(work, "lean", package + ".dat")
        extracted = os.path.join(work, "items")
        for directory in (os.path.dirname(full), os.path.dirname(lean), extracted):
            os.makedirs(directory)
        with open(full, "wb") as out:
            out.write(data)
        run = lambda *command: subprocess.run(command, check=True, capture_output=True)
        run(tool("icupkg"), "-x", items, "-d", extracted, full)
        # The root break-iterator table names every rule file; only char.brk
        # is kept, and the others are never opened.
        run(tool("icupkg"), "--ignore-deps", "-a", items, "-s", extracted, "new", lean)
        run(tool("genccode"), "-e", package[:-1], "-a", "gcc", "-d", os.path.dirname(lean), lean)
        os.makedirs(outdir, exist_ok=True)
        target = os.path.join(outdir, soname)
        run(os.environ.get("CC", "cc"), "-shared", "-Wl,-soname," + soname, "-o", target,
            os.path.join(os.path.dirname(lean), package + "_dat.S"))
    print(f"{target}: {os.path.getsize(target)} bytes (from {os.path.getsize(library)})")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    try:
        main(*sys.argv[1:])
    except subprocess.CalledProcessError as failed:
        sys.stderr.write(failed.stdout.decode(errors="replace") + failed.stderr.decode(errors="replace"))
        raise SystemExit(f"{failed.cmd[0]} failed (exit status {failed.returncode})")
