"""Fault switches: how the simulated PLC misbehaves on request.

A fault spec is a JSON object. Connection-wide switches sit at its top level;
`rules` pick single requests by function code and position and say what goes
wrong with their answers. See README.md for the full list.
"""
import json
import struct

from . import pvalue
from .requests import FUNCTION_CODES

GLOBAL_KEYS = {"silence", "silence_after", "delay_ms", "initssl", "tls12_only",
               "protection_level", "max_read", "max_write", "rules"}
INITSSL_MODES = ("ok", "error", "long", "none")
ACTIONS = {
    "close": set(), "close_mid_frame": set(), "reset": set(), "close_notify": set(),
    "drop": set(), "notify": {"n"}, "system_event": set(), "late": {"delay_ms"}, "delay": {"delay_ms"},
    "wrong_sequence": set(), "wrong_function": set(), "wrong_version": set(),
    "malformed": {"kind"}, "oversized": {"kind"}, "error_items": {"items"},
    "return_value": {"value"}, "flood": {"kind", "delay_ms"},
}
MALFORMED_KINDS = ("marker", "version", "end_first", "mixed_versions", "truncated", "garbage")
FLOOD_KINDS = ("refused", "notify", "endless")
OVERSIZED_KINDS = ("frame_length", "tpdu", "array_count", "string_length", "item_number", "id_count")
RULE_KEYS = {"action", "when", "nth", "count", "connection"}


class FaultError(ValueError):
    """A fault spec that cannot be used; the text says why."""


def _nonneg(spec, key, where):
    value = spec[key]
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise FaultError(f"{where}: '{key}' must be a non-negative integer")


def _limit(value, key):
    if value == "error" or (isinstance(value, int) and not isinstance(value, bool)
                            and -(1 << 31) <= value < 1 << 31):
        return
    if isinstance(value, dict) and set(value) == {"type", "value"} \
            and str(value["type"]).lower() in pvalue.TYPE_IDS:
        try:
            pvalue.encode(pvalue.Value(pvalue.TYPE_IDS[value["type"].lower()], value["value"]))
            return
        except (ValueError, TypeError, OverflowError, AttributeError, struct.error):
            pass
    raise FaultError(f"'{key}' must be a DInt, \"error\" or {{\"type\": T, \"value\": V}} "
                     f"with a value of type T, not {value!r}")


def validate(spec):
    """Checks a fault spec and returns it; raises FaultError."""
    if not isinstance(spec, dict):
        raise FaultError("a fault spec is a JSON object")
    unknown = sorted(set(spec) - GLOBAL_KEYS)
    if unknown:
        raise FaultError(f"unknown fault switch(es): {', '.join(unknown)}")
    for key in ("silence", "tls12_only"):
        if key in spec and not isinstance(spec[key], bool):
            raise FaultError(f"'{key}' must be true or false")
    for key in ("silence_after", "delay_ms", "protection_level"):
        if key in spec:
            _nonneg(spec, key, "faults")
    if spec.get("initssl", "ok") not in INITSSL_MODES:
        raise FaultError(f"'initssl' must be one of {', '.join(INITSSL_MODES)}")
    for key in ("max_read", "max_write"):
        if key in spec:
            _limit(spec[key], key)
    rules = spec.get("rules", [])
    if not isinstance(rules, list):
        raise FaultError("'rules' must be a list")
    for i, rule in enumerate(rules):
        _rule(rule, f"rules[{i}]")
    return spec


def _rule(rule, where):
    if not isinstance(rule, dict) or rule.get("action") not in ACTIONS:
        raise FaultError(f"{where}: 'action' must be one of {', '.join(sorted(ACTIONS))}")
    action = rule["action"]
    unknown = sorted(set(rule) - RULE_KEYS - ACTIONS[action])
    if unknown:
        raise FaultError(f"{where}: unknown key(s) {', '.join(unknown)} for action {action}")
    when = rule.get("when", "any")
    if when != "any" and when not in FUNCTION_CODES and not (
            isinstance(when, int) and not isinstance(when, bool) and 0 <= when <= 0xFFFF):
        raise FaultError(f"{where}: 'when' must be \"any\", a function name "
                         f"({', '.join(sorted(FUNCTION_CODES))}) or a function code")
    for key in ("nth", "count", "connection", "n", "delay_ms"):
        if key in rule:
            _nonneg(rule, key, where)
    if action in ("late", "delay", "flood") and "delay_ms" not in rule:
        raise FaultError(f"{where}: action {action} needs 'delay_ms'")
    if action == "malformed" and rule.get("kind") not in MALFORMED_KINDS:
        raise FaultError(f"{where}: 'kind' must be one of {', '.join(MALFORMED_KINDS)}")
    if action == "flood" and rule.get("kind") not in FLOOD_KINDS:
        raise FaultError(f"{where}: 'kind' must be one of {', '.join(FLOOD_KINDS)}")
    if action == "oversized" and rule.get("kind") not in OVERSIZED_KINDS:
        raise FaultError(f"{where}: 'kind' must be one of {', '.join(OVERSIZED_KINDS)}")
    if action == "return_value":
        value = rule.get("value")
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 1 << 64:
            raise FaultError(f"{where}: 'value' must be an unsigned 64-bit integer")
    if action == "error_items":
        items = rule.get("items", "all")
        if items != "all" and not (isinstance(items, list) and all(
                isinstance(x, int) and not isinstance(x, bool) and x > 0 for x in items)):
            raise FaultError(f"{where}: 'items' must be \"all\" or a list of item numbers")


def parse(text):
    """A fault spec from --faults: inline JSON, or @path of a JSON file."""
    if text.startswith("@"):
        try:
            with open(text[1:], encoding="utf-8") as f:
                text = f.read()
        except OSError as exc:
            raise FaultError(f"{text[1:]}: cannot read: {exc.strerror}") from None
    try:
        return validate(json.loads(text))
    except json.JSONDecodeError as exc:
        raise FaultError(f"fault spec is not JSON: {exc}") from None


class ConnectionFaults:
    """The faults as one connection sees them, counting the requests each rule has
    seen. `spec` is a fault spec, or a function giving the current one: a spec set
    while the connection is open then applies from its next request on, with the
    rules' counts starting afresh."""

    def __init__(self, spec, connection):
        self._source = spec if callable(spec) else (lambda: spec)
        self.connection = connection
        self._spec = None
        self.seen = []
        self.answered = 0

    @property
    def spec(self):
        current = self._source()
        if current is not self._spec:
            self._spec = current
            self.seen = [0] * len(current.get("rules", []))
        return current

    def get(self, key, default=None):
        return self.spec.get(key, default)

    def actions(self, function_code):
        """The rules that apply to this request, in spec order."""
        chosen = []
        for i, rule in enumerate(self.spec.get("rules", [])):
            if rule.get("connection") not in (None, self.connection):
                continue
            when = rule.get("when", "any")
            code = FUNCTION_CODES.get(when, when)
            if when != "any" and code != function_code:
                continue
            self.seen[i] += 1
            first, count = rule.get("nth", 1), rule.get("count", 1)
            if self.seen[i] >= first and (count == 0 or self.seen[i] < first + count):
                chosen.append(rule)
        return chosen
