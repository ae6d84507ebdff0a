"""A copy of a shared library that binds one symbol to an older version.

    python older_symbol_version.py LIBRARY SYMBOL OLD_VERSION OUTDIR

Writes OUTDIR/<LIBRARY's file name>, in which SYMBOL asks for OLD_VERSION
(which LIBRARY already asks of the same library for other symbols) instead
of the newer version it asked for. If no other symbol asks for that newer
version, its requirement goes too, so a system without it loads the copy.
Fails when SYMBOL is not an undefined versioned symbol of LIBRARY, or when
OLD_VERSION is not among LIBRARY's requirements of the library SYMBOL comes
from. Uses LIEF to rewrite the file.

scripts/build-wheel explains why this is sound for the one symbol it moves.
"""

import os
import sys

import lief


def main(library, symbol_name, old_version, outdir):
    elf = lief.ELF.parse(library)
    if elf is None:
        raise SystemExit(f"{library}: not an ELF file")
    symbol = elf.get_dynamic_symbol(symbol_name)
    if symbol is None or symbol.value != 0 or not symbol.symbol_version.has_auxiliary_version:
        raise SystemExit(f"{library}: {symbol_name} is not an undefined versioned symbol")
    new = symbol.symbol_version.symbol_version_auxiliary
    new_version = new.name
    requirement = next(r for r in elf.symbols_version_requirement
                       if any(aux.name == new_version for aux in r.get_auxiliary_symbols()))
    old = requirement.find_aux(old_version)
    if old is None:
        raise SystemExit(f"{library}: asks {requirement.name} for no {old_version}")

    symbol.symbol_version.symbol_version_auxiliary = old
    still_needed = [s.name for s in elf.dynamic_symbols
                    if s.symbol_version and s.symbol_version.has_auxiliary_version
                    and s.symbol_version.symbol_version_auxiliary.name == new_version]
    if not still_needed:
        requirement.remove_aux_requirement(requirement.find_aux(new_version))

    os.makedirs(outdir, exist_ok=True)
    target = os.path.join(outdir, os.path.basename(library))
    elf.write(target)
    kept = f"; {len(still_needed)} other symbols still ask for it" if still_needed else ""
    print(f"{target}: {symbol_name} asks {requirement.name} for {old_version}, not {new_version}{kept}")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
