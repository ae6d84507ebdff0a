"""Writes the module's type stubs and its companion package of names for
annotations: `write_stubs.py EXTENSION_DIR STUBS.pyi TYPING_DIR` imports the
build-only extension _revizer_stubgen from EXTENSION_DIR and writes the texts
it makes from the class descriptions, the stubs to STUBS.pyi and the package
to TYPING_DIR (its __init__.py, and the py.typed marker that tells type
checkers its types are inline)."""
import pathlib
import sys

extension_dir, stubs, typing_dir = sys.argv[1:]
sys.path.insert(0, extension_dir)
import _revizer_stubgen  # noqa: E402


def write(path, text):
    # Rewritten only when it changed, so what depends on it is not redone.
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


write(pathlib.Path(stubs), _revizer_stubgen.text())
write(pathlib.Path(typing_dir) / "__init__.py", _revizer_stubgen.typing_package())
write(pathlib.Path(typing_dir) / "py.typed", "")
