"""Checks one battery state record with an independent JSON parser and XXH32.

Usage: check_state_json.py RECORD_FILE SEED [--nickname-hex HEX] [--expect-file JSON_FILE]
Exits 0 when every check holds; otherwise prints the failures and exits 1.
"""
import argparse
import json
import sys

import xxhash

EVENT_KEYS = ["event_name", "match_number", "team_number", "ampora_data", "hash"]
DATA_KEYS = [
    "nickname", "ampora_serial", "ampora_firmware", "batt_capacity", "batt_rated_capacity",
    "batt_mfg", "batt_mfg_id", "bat_age", "bat_num_cycles", "ampora_state",
    "cal_current_offset", "cal_current_gain", "voltage", "current", "dod_ah", "dod_wh",
    "soc_ah", "effective_cap_ah", "cycle_min_v", "cycle_max_v", "cycle_min_i", "cycle_max_i",
    "cycle_starting_v", "cycle_rms_i", "cycle_min_dod_ah", "cycle_min_dod_wh",
    "cycle_max_dod_ah", "cycle_max_dod_wh", "cycle_charge_time", "cycle_discharge_time",
    "match_min_v", "match_max_v", "match_min_i", "match_max_i", "match_starting_v",
    "match_rms_i", "match_min_dod_ah", "match_max_dod_ah", "match_charge_time",
    "match_discharge_time", "match_active_time", "match_start_dod_ah", "match_start_dod_wh",
    "match_end_dod_ah", "match_end_dod_wh",
]

DATA_OPENING = b'"ampora_data":'
HASH_OPENING = b',"hash":"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("record")
    parser.add_argument("seed", type=lambda s: int(s, 0))
    parser.add_argument("--nickname-hex")
    parser.add_argument("--expect-file")
    args = parser.parse_args()

    raw = open(args.record, "rb").read()
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    line_feeds = raw.count(b"\n")
    check(line_feeds == 49, f"{line_feeds} line feeds, want 49")
    check(b"\r" not in raw, "holds a carriage return")
    check(raw.endswith(b'"}'), "does not end with a quotation mark and a brace")

    pairs = []
    record = json.loads(raw, object_pairs_hook=lambda p: (pairs.append(p), dict(p))[1])
    check(list(record.keys()) == EVENT_KEYS, f"top-level keys {list(record.keys())}")
    data = record["ampora_data"]
    data_pairs = next(p for p in pairs if p and p[0][0] == "nickname")
    check([k for k, _ in data_pairs] == DATA_KEYS, f"data keys {[k for k, _ in data_pairs]}")
    check(record["event_name"] == "Zentrik Regional", "event_name")
    check(record["match_number"] == 42, "match_number")
    check(record["team_number"] == 1234, "team_number")

    # The hash covers the data object's bytes exactly as sent.
    start = raw.index(DATA_OPENING) + len(DATA_OPENING)
    end = raw.rindex(HASH_OPENING)
    data_bytes = raw[start:end]
    check(data_bytes.startswith(b"{\n") and data_bytes.endswith(b"\n}"), "data object bounds")
    want_hash = xxhash.xxh32(data_bytes, seed=args.seed).hexdigest()
    check(record["hash"] == want_hash, f"hash {record['hash']}, want {want_hash}")

    if args.nickname_hex is not None:
        got = data["nickname"].encode("utf-8")
        want = bytes.fromhex(args.nickname_hex)
        check(got == want, f"nickname {got!r}, want {want!r}")
    if args.expect_file:
        expected = json.load(open(args.expect_file))
        # "__rest__" stands for every data member the expectation does not name.
        if "__rest__" in expected:
            rest = expected.pop("__rest__")
            expected.update({k: rest for k in DATA_KEYS if k not in expected})
        for key, want in expected.items():
            got = data.get(key)
            check(got == want and type(got) is type(want), f"{key} is {got!r}, want {want!r}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
