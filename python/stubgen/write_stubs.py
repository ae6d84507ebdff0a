"""Writes the module's type stubs: `write_stubs.py EXTENSION_DIR OUT.pyi`
imports the build-only extension _revizer_stubgen from EXTENSION_DIR and
writes the text it makes from the class descriptions."""
import pathlib
import sys

extension_dir, out = sys.argv[1:]
sys.path.insert(0, extension_dir)
import _revizer_stubgen  # noqa: E402

path = pathlib.Path(out)
text = _revizer_stubgen.text()
# Rewritten only when it changed, so what depends on it is not redone.
if not path.exists() or path.read_text(encoding="utf-8") != text:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
