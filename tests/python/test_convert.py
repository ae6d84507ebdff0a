"""Conversion between Python objects and JSON values, seen through
`from_dict` (py_to_json, then the record decoder) and `to_dict`."""
import decimal

import pytest

from tavimor_revizer_client import (Decision, Parameter, Signal, SignalCategory, SignalFocus, SignalSeverity, Snapshot,
                                    SourceCode, Tool, ToolCall)


def name_after_conversion(value):
    """The text a value becomes when it stands where a string is decoded."""
    return Tool.from_dict({"name": value, "description": "d"}).name


def decoder_error(value):
    with pytest.raises(ValueError) as exc_info:
        Tool.from_dict({"name": value, "description": "d"})
    return str(exc_info.value)


class Weird:
    def __str__(self):
        return "weird object"


@pytest.mark.parametrize(
    "value, text",
    [
        (float("nan"), "nan"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
        ((1, 2), "(1, 2)"),
        ({1}, "{1}"),
        (b"x", "b'x'"),
        (Weird(), "weird object"),
        (Decision.ALLOW, "allow"),
        (SourceCode("sh", "ls"), 'SourceCode(language="sh")'),
        ("caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"),
        ("a\ud800b", "a\ufffdb"),
    ],
)
def test_objects_without_a_json_kind_become_their_text(value, text):
    assert name_after_conversion(value) == text


@pytest.mark.parametrize(
    "value, found",
    [
        (True, "boolean `true`"),
        (False, "boolean `false`"),
        (None, "null"),
        (1, "integer `1`"),
        (2**63, "integer `9223372036854775808`"),
        (2**64 - 1, "integer `18446744073709551615`"),
        (-(2**63), "integer `-9223372036854775808`"),
        (1.0, "floating point `1.0`"),
        (decimal.Decimal("1.5"), "floating point `1.5`"),
        ([1], "sequence"),
        ({"a": 1}, "map"),
    ],
)
def test_json_kinds_reach_the_decoder(value, found):
    assert decoder_error(value) == f"invalid type: {found}, expected a string"


def test_int_subclass_and_float_subclass_are_numbers():
    class I(int):
        pass

    class F(float):
        pass

    assert decoder_error(I(3)) == "invalid type: integer `3`, expected a string"
    assert decoder_error(F(0.5)) == "invalid type: floating point `0.5`, expected a string"


@pytest.mark.parametrize("number", [2**64, -(2**63) - 1, 10**40])
def test_integers_outside_64_bits(number):
    with pytest.raises(ValueError) as exc_info:
        Tool.from_dict({"name": number})
    assert str(exc_info.value) == (
        f"integer out of range for JSON number: {number} is outside signed or unsigned 64-bit range"
    )


def test_dict_and_list_subclasses_convert_like_their_bases():
    class D(dict):
        pass

    class L(list):
        pass

    tool = Tool.from_dict(D(name="t", description="d", parameters=L([D(name="x", description="y", type="z")])))
    assert tool == Tool("t", "d", [Parameter("x", "y", "z")])


def test_dict_keys_must_be_str():
    with pytest.raises(TypeError) as exc_info:
        Tool.from_dict({"name": "t", 1: "d"})
    assert str(exc_info.value) == "'int' object is not an instance of 'str'"


def test_str_failure_passes_unchanged():
    class Broken:
        def __str__(self):
            raise KeyError("no text")

    with pytest.raises(KeyError):
        Tool.from_dict({"name": Broken()})


def test_dict_changed_while_walked_raises_the_panic_exception():
    data = {"name": None, "description": "d"}

    class Mutator:
        def __str__(self):
            data["extra"] = 1
            return "m"

    data["name"] = Mutator()
    with pytest.raises(BaseException) as exc_info:
        Tool.from_dict(data)
    assert not isinstance(exc_info.value, Exception)
    assert str(exc_info.value) == "dictionary changed size during iteration"


class Trail:
    """What the objects of one case went through, in order: ("use", name)
    when the converter called one of their hooks, ("del", name) when their
    last reference went. A released object keeps itself alive here, so a walk
    that still uses it calls a live object and the call shows in the trail on
    every build, rather than reading freed memory that a release build mostly
    leaves as it was."""

    def __init__(self):
        self.events = []
        self.names = set()
        self._kept = []

    def make(self, name, base=object, *args, released=lambda: None, **hooks):
        """An object of a class of its own, made from `args`: each of `hooks`
        (`__str__=lambda: "text"`) logs a use and then runs, and `released`
        runs from `__del__` once the release is logged."""
        events, kept = self.events, self._kept

        def logged(run):
            def hook(_):
                events.append(("use", name))
                return run()
            return hook

        def finalise(instance):
            events.append(("del", name))
            kept.append(instance)
            released()

        self.names.add(name)
        namespace = {dunder: logged(run) for dunder, run in hooks.items()}
        return type(name, (base,), {**namespace, "__del__": finalise})(*args)

    def assert_safe(self):
        """No object was used after its release, and each was released by the
        time the call returned (every case takes them all out of their
        containers)."""
        released, late = set(), []
        for what, name in self.events:
            if what == "del":
                released.add(name)
            elif name in released:
                late.append(name)
        assert not late, f"used after release: {late}; trail {self.events}"
        assert released == self.names, f"never released: {self.names - released}; trail {self.events}"


def key(trail, text, released=lambda: None):
    """A dict key: a str of a class of its own, named by its text."""
    return trail.make(text, str, text, released=released)


def text(trail, name):
    """An item converted through its str(), so that reading it is a use."""
    return trail.make(name, __str__=lambda: name)


def hook(trail, action):
    """An item whose float conversion runs `action` and then declines, so the
    converter goes on to read the object and then its str(): a walk that did
    not hold the item would use it released."""
    def declines():
        action()
        raise TypeError("no float")
    return trail.make("hook", __float__=declines, __str__=lambda: "hook")


class Panic(str):
    """The text of the panic exception (a BaseException, no Exception)."""


# Each case gives its call and the results a safe walk can give. A safe walk
# reads the container as it is at each step and holds what it read while it
# uses it; it may let the previous entry go before or after it reads the
# next, so where that release empties the container, the entry after it may
# or may not be in the result.

def item_empties_its_list(trail):
    items = []
    items.extend([hook(trail, items.clear), text(trail, "after")])
    return lambda: Snapshot(variables={"k": items}).variables, [{"k": ["hook"]}]


def value_empties_its_nested_dict(trail):
    inner = {}
    inner[key(trail, "first")] = hook(trail, inner.clear)
    inner[key(trail, "second")] = text(trail, "after")
    return lambda: Snapshot(variables={"k": inner}), [Panic("dictionary changed size during iteration")]


def value_empties_the_variables(trail):
    variables = {}
    variables[key(trail, "first")] = hook(trail, variables.clear)
    variables[key(trail, "second")] = text(trail, "after")
    return lambda: Snapshot(variables=variables).variables, [{"first": "hook"}]


def released_entry_empties_the_variables(trail):
    # The first value takes its entry out of the dict, so the walk holds the
    # last reference to its key; letting the key go empties the dict.
    variables = {}
    variables[key(trail, "first", released=variables.clear)] = hook(trail, lambda: variables.pop("first"))
    variables[key(trail, "second")] = text(trail, "after")
    return lambda: Snapshot(variables=variables).variables, [{"first": "hook"}, {"first": "hook", "second": "after"}]


def released_item_empties_the_list(trail):
    # The same in a list converted by index (`__index__` this time).
    items = []

    def take_out():
        items[0] = 0
        return 3

    items.extend([trail.make("index", __index__=take_out, released=items.clear),
                  trail.make("next", __index__=lambda: 7)])
    return lambda: Signal(SignalFocus.AGENT, SignalCategory.TOOL_MISUSE, SignalSeverity.HIGH, "d",
                          evidence_indices=items).evidence_indices, [[3], [3, 7]]


@pytest.mark.parametrize("make", [
    item_empties_its_list,
    value_empties_its_nested_dict,
    value_empties_the_variables,
    released_entry_empties_the_variables,
    released_item_empties_the_list,
])
def test_containers_emptied_mid_walk_keep_what_was_read(make):
    trail = Trail()
    call, safe_results = make(trail)
    if isinstance(safe_results[0], Panic):
        with pytest.raises(BaseException) as exc_info:
            call()
        assert not isinstance(exc_info.value, Exception)
        result = Panic(exc_info.value)
    else:
        result = call()
    trail.assert_safe()
    assert result in safe_results


@pytest.mark.parametrize("make", ["self_list", "self_dict", "deep_list", "deep_dict"])
def test_self_reference_and_depth_raise_recursion_error(make):
    if make == "self_list":
        data = []
        data.append(data)
    elif make == "self_dict":
        data = {}
        data["name"] = data
    else:
        data = "leaf"
        for _ in range(200_000):
            data = [data] if make == "deep_list" else {"name": data}
    with pytest.raises(RecursionError):
        Tool.from_dict(data)


def test_nesting_below_the_guard_converts():
    data = "leaf"
    for _ in range(200):
        data = [data]
    with pytest.raises(ValueError) as exc_info:
        Tool.from_dict({"name": "t", "description": "d", "parameters": [data]})
    assert str(exc_info.value) == "invalid type: sequence, expected a string"


def test_from_dict_of_a_string_raises_the_decoder_text():
    with pytest.raises(ValueError) as exc_info:
        Parameter.from_dict("abc")
    assert str(exc_info.value) == 'invalid type: string "abc", expected struct Parameter'


def test_to_dict_gives_fresh_plain_objects_in_key_order():
    tool = Tool("t", "d", [Parameter("a", "b", "c")], source=SourceCode("sh", "ls"))
    first, second = tool.to_dict(), tool.to_dict()
    assert first == second and first is not second
    assert type(first) is dict and type(first["parameters"]) is list
    first["parameters"].clear()
    assert tool.to_dict()["parameters"] == [{"name": "a", "description": "b", "type": "c"}]
    assert list(tool.to_dict()) == ["name", "description", "parameters", "source"]


# Texts around the shared-str cache's limits: every length up to past the
# cached maximum, ASCII and not, as record fields and inside JSON values, each
# converted twice (the second time from the cache) and among many neighbours
# that share slots.
TEXTS = [("abcdefghij" * 8)[:n] for n in range(0, 81)] + [
    "é", "aé", "abcdefgé", "é" * 40, "x\x00y", "\x7f" * 9, "日本語テキスト", "😀" * 3]


def test_texts_convert_unchanged_through_the_shared_str_cache():
    for _ in range(2):
        for text in TEXTS:
            tool = Tool(text, text, [Parameter(text, "d", "t")])
            d = tool.to_dict()
            assert d["name"] == text and d["description"] == text and d["parameters"][0]["name"] == text
            assert type(d["name"]) is str
            assert ToolCall("t", {text: [text]}, call_id="c").to_dict()["arguments"] == {text: [text]}
    neighbours = [f"value-{i}" for i in range(5000)]
    assert [Parameter(t, t, t).to_dict()["name"] for t in neighbours] == neighbours
    assert [Parameter(t, t, t).to_dict()["name"] for t in reversed(neighbours)] == neighbours[::-1]
    # About as many texts as the cache holds, twice over: texts that share a
    # set alternate between its two slots.
    some = neighbours[:700] * 2
    assert [Parameter(t, t, t).to_dict()["name"] for t in some] == some
