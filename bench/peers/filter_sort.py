"""The peer of bench_filter_sort: the same typing session over the same records in plain
Python. Reads the records (JSON) and the queries, runs the session `repeats` times and
prints the mean milliseconds of one session, the rows the last query kept and a checksum
of their order (each row's number weighted by its place)."""
import json
import sys
import time


def session(rows, queries, tb):
    kept = []
    for q in queries:
        q = q.strip().lower()
        kept = [m for m in rows
                if m["sport"] == "football"
                and (not q or q in m["home"].lower() or q in m["away"].lower() or q in m["league"].lower())
                and m["prob_tb15"] >= tb]
        kept.sort(key=lambda m: float(m["value_1x2"].get("kelly_home", 0) or 0), reverse=True)
    return kept


def main():
    data = json.load(open(sys.argv[1], encoding="utf-8"))
    repeats = int(sys.argv[2])
    rows, queries, tb = data["rows"], data["queries"], data["tb"]
    kept = session(rows, queries, tb)
    t0 = time.perf_counter()
    for _ in range(repeats):
        kept = session(rows, queries, tb)
    ms = (time.perf_counter() - t0) * 1000 / repeats
    print(ms, len(kept), sum((i + 1) * m["n"] for i, m in enumerate(kept)) % 1000000007)


main()
