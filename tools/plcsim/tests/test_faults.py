"""Fault specs: what is refused, and which requests a rule picks."""
import unittest

from sim import faults


class FaultSpecTest(unittest.TestCase):
    def test_refused_specs(self):
        cases = [
            ([], "a fault spec is a JSON object"),
            ({"silense": True}, "unknown fault switch(es): silense"),
            ({"silence": 1}, "'silence' must be true or false"),
            ({"delay_ms": -1}, "'delay_ms' must be a non-negative integer"),
            ({"initssl": "maybe"}, "'initssl' must be one of"),
            ({"max_read": 1.5}, "'max_read' must be a DInt"),
            ({"max_read": {"type": "Int", "value": 70000}}, "'max_read' must be a DInt"),
            ({"rules": [{"action": "explode"}]}, "'action' must be one of"),
            ({"rules": [{"action": "late"}]}, "action late needs 'delay_ms'"),
            ({"rules": [{"action": "notify", "when": "Nope"}]}, "'when' must be"),
            ({"rules": [{"action": "malformed", "kind": "odd"}]}, "'kind' must be one of"),
            ({"rules": [{"action": "flood", "kind": "refused"}]}, "action flood needs 'delay_ms'"),
            ({"rules": [{"action": "flood", "kind": "odd", "delay_ms": 1}]}, "'kind' must be one of"),
            ({"rules": [{"action": "drop", "n": 2}]}, "unknown key(s) n for action drop"),
            ({"rules": [{"action": "error_items", "items": [0]}]}, "'items' must be"),
        ]
        for spec, message in cases:
            with self.subTest(spec=spec):
                with self.assertRaises(faults.FaultError) as caught:
                    faults.validate(spec)
                self.assertIn(message, str(caught.exception))

    def test_accepted_limits(self):
        for value in (0, -1, "error", {"type": "UDInt", "value": 5}, {"type": "Int", "value": -3}):
            faults.validate({"max_read": value})

    def test_parse_reports_bad_json(self):
        with self.assertRaises(faults.FaultError):
            faults.parse("{oops")
        self.assertEqual(faults.parse('{"silence": true}'), {"silence": True})

    def test_rules_pick_the_nth_matching_requests(self):
        spec = faults.validate({"rules": [
            {"action": "drop", "when": "GetMultiVariables", "nth": 2, "count": 2},
            {"action": "notify", "when": 0x04BB, "count": 0},
            {"action": "close", "connection": 2}]})
        conn = faults.ConnectionFaults(spec, 1)
        picked = [[r["action"] for r in conn.actions(code)]
                  for code in (0x054C, 0x054C, 0x04BB, 0x054C, 0x054C, 0x04BB)]
        self.assertEqual(picked, [[], ["drop"], ["notify"], ["drop"], [], ["notify"]])
        self.assertEqual([r["action"] for r in faults.ConnectionFaults(spec, 2).actions(0x04CA)], ["close"])

    def test_a_spec_set_later_applies_to_an_open_connection_with_fresh_counts(self):
        current = {"spec": faults.validate({"rules": [{"action": "drop", "when": "GetMultiVariables", "nth": 2}]})}
        conn = faults.ConnectionFaults(lambda: current["spec"], 1)
        self.assertEqual(conn.actions(0x054C), [])
        current["spec"] = faults.validate({"delay_ms": 50, "rules": [
            {"action": "close", "when": "GetMultiVariables", "nth": 2}]})
        self.assertEqual(conn.get("delay_ms"), 50)
        picked = [[r["action"] for r in conn.actions(0x054C)] for _ in range(3)]
        self.assertEqual(picked, [[], ["close"], []])


if __name__ == "__main__":
    unittest.main()
