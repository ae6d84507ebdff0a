"""The figure table that bench_client.py prints and compare_builds.py reads
back: a label padded to LABEL_WIDTH, right-aligned figures, then a note.

Columns stay apart whatever the width: each figure has at least one space
before it, so one wider than its column pushes the rest of the line right
instead of running into its neighbour. A figure that could not be measured
is printed as NOT_MEASURED, and the note says why.
"""
from __future__ import annotations

LABEL_WIDTH = 28
NOT_MEASURED = "n/a"


def figure(value, precision):
    """The text of one figure: the number, or NOT_MEASURED for None."""
    return NOT_MEASURED if value is None else f"{value:.{precision}f}"


def row(label, cells, widths, note=""):
    line = f"{label:{LABEL_WIDTH}}" + "".join(f" {cell:>{width - 1}}" for cell, width in zip(cells, widths))
    return f"{line}  {note}" if note else line


def read_row(line, label, count):
    """The first `count` figures of the line of `label` (None for one not
    measured) and the note after them; None when the line has another label.
    Raises ValueError when a figure is neither a number nor NOT_MEASURED."""
    if line[:LABEL_WIDTH].rstrip() != label:
        return None
    fields = line[LABEL_WIDTH:].split(maxsplit=count)
    if len(fields) < count:
        raise ValueError(f"{count} figures expected: {line!r}")
    values = []
    for text in fields[:count]:
        try:
            values.append(None if text == NOT_MEASURED else float(text))
        except ValueError:
            raise ValueError(f"not a figure: {text!r} in {line!r}") from None
    return values, (fields[count] if len(fields) > count else "")
