"""A log of calls for benches that make many of them: every call's start,
end and error kind in flat arrays, since a list of objects would grow the
process by ~150 bytes a call and blur its RSS (and calls that fail at once
can number millions in a run)."""

import array
from dataclasses import dataclass


@dataclass
class Call:
    start: float
    end: float
    error: str | None  # None: the call succeeded


class CallLog:
    def __init__(self):
        self.starts = array.array("d")
        self.ends = array.array("d")
        self.errors = array.array("H")  # 0: success, else 1 + index into kinds
        self.kinds = []
        self._index = {}

    def add(self, start, end, error):
        self.starts.append(start)
        self.ends.append(end)
        if error is None:
            self.errors.append(0)
            return
        if error not in self._index:
            self.kinds.append(error)
            self._index[error] = len(self.kinds)
        self.errors.append(self._index[error])

    def error(self, i):
        """The error kind of call `i`, None when it succeeded."""
        return None if self.errors[i] == 0 else self.kinds[self.errors[i] - 1]

    def nbytes(self):
        return sum(a.buffer_info()[1] * a.itemsize for a in (self.starts, self.ends, self.errors))

    def __iter__(self):
        for i in range(len(self)):
            yield Call(self.starts[i], self.ends[i], self.error(i))

    def __len__(self):
        return len(self.starts)
