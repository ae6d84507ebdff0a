"""How long the benches' servers take to answer, from a text in
milliseconds: N, LO-HI (drawn uniformly for each answer), or a mix of
ranges each drawn with its weight, W:LO-HI,W:LO-HI (90:20-60,10:400-800:
nine answers in ten within 20-60 ms, the tenth within 400-800 ms)."""

import random


def ms_range(text):
    """LO-HI (or N) in milliseconds, as (lo, hi) in seconds."""
    low, _, high = text.partition("-")
    return float(low) / 1000, float(high or low) / 1000


class AnswerDelays:
    def __init__(self, text):
        self.ranges, self.weights = [], []
        for part in str(text).split(","):
            weight, colon, span = part.rpartition(":")
            self.ranges.append(ms_range(span))
            self.weights.append(float(weight) if colon else 1.0)

    def draw(self):
        """One answer's delay, in seconds."""
        return random.uniform(*random.choices(self.ranges, self.weights)[0])

    def __bool__(self):
        return any(high > 0 for _, high in self.ranges)
