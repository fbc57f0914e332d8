"""The peer of bench_split_csv: the split CSV file written with Python's csv module from the
same cells (JSON: the football rows and the basketball rows, each a list of [heading, cell]
pairs), flushed and synced as the program writes it. Prints the mean milliseconds of `repeats`
writes."""
import csv
import json
import os
import sys
import time


def write(path, football, basketball):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.writer(f, delimiter=";", lineterminator="\r\n")
        for title, rows in (("=== ФУТБОЛ ===", football), ("=== БАСКЕТБОЛ ===", basketball)):
            if not rows:
                continue
            w.writerow([title])
            w.writerow([h for h, _ in rows[0]])
            w.writerows([v for _, v in r] for r in rows)
            w.writerow([])
        if not football and not basketball:
            w.writerow(["Нет данных"])
        f.flush()
        os.fsync(f.fileno())


def main():
    data = json.load(open(sys.argv[1], encoding="utf-8"))
    out, repeats = sys.argv[2], int(sys.argv[3])
    t0 = time.perf_counter()
    for _ in range(repeats):
        write(out, data["football"], data["basketball"])
    print((time.perf_counter() - t0) * 1000 / repeats)


main()
