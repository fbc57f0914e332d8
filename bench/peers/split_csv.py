"""The peer of bench_split_csv: the whole export in plain Python. From the matches' JSON (the
records as the cache holds them) it builds every row's cells as the export does (Python's
format() for the numbers, the formula guard on outside text) and writes the split CSV file
with Python's csv module, flushed and synced as the program writes it. The JSON is read
before the clock starts, as the program holds its records in memory. Prints the mean
milliseconds of `repeats` exports and the mean milliseconds of their cell building."""
import csv
import json
import os
import sys
import time

DASH = "\u2014"


def outside(t):
    return "'" + t if t and t[0] in "=+-@\t\r" else t


def text(v):
    if v is None:
        return ""
    if isinstance(v, str):
        return v
    return str(v)


def safe_format(v, spec):
    if v is None:
        return DASH
    try:
        return format(v, spec)
    except (TypeError, ValueError):
        return DASH


def safe_float(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return 0.0


def common(b):
    return {"Дата/Время": outside(b["time"]), "Лига": outside(b["league"]), "Хозяева": outside(b["home"]),
            "Гости": outside(b["away"]), "Счёт": outside(b["score"]), "Статус": outside(b["status"])}


def football_row(m):
    pred = m["predictions"] or {}
    row = common(m["basic"])
    x12 = pred.get("1x2")
    has = "1x2" in pred
    row["Исход (1X2)"] = text(x12[0]) if has else "-"
    row["1 вер."] = safe_format(x12[2] if has else 0, ".2%")
    row["X вер."] = safe_format(x12[3] if has else 0, ".2%")
    row["2 вер."] = safe_format(x12[4] if has else 0, ".2%")
    row["ОЗ"] = text(pred["btts"][1]) if "btts" in pred else ""
    row["Фора"] = text(pred["handicap"][0]) if "handicap" in pred else ""
    row["ТБ 1.5 вер."] = safe_format(m["prob_tb15"], ".2%")
    ci = pred.get("prob_ci")
    row["CI 95%"] = (safe_format(ci.get("low", 0), ".1%") + "-" + safe_format(ci.get("high", 0), ".1%")) if ci else ""
    row["Kelly П1"] = safe_format((m["value_1x2"] or {}).get("kelly_home", 0), ".1%")
    lt = pred.get("lambda_total")
    row["Ожидаемые голы"] = safe_format(lt, ".2f") if lt else ""
    return row


def quarters_text(qs):
    try:
        return " | ".join(f"Q{safe_float(q['quarter']):.0f}: {safe_float(q['p1']):.0f}:{safe_float(q['p2']):.0f}"
                          for q in (qs or []))
    except Exception:
        return ""


CONFIDENCE = {"High": "Высокая", "Medium": "Средняя", "Low": "Низкая", "Skip": "Слабый сигнал"}


def basketball_row(m):
    bb = m["bb_predictions"] or {}
    row = common(m["basic"])
    row["Победитель (прогноз)"] = text(bb.get("pick"))
    row["Победитель вер."] = safe_format(m["prob_bb_winner"], ".2%")
    row["Тотал (линия)"] = text(bb.get("total_line"))
    row["Тотал прогноз"] = text(bb.get("total_pick"))
    row["Тотал вер."] = safe_format(m["prob_bb_total"], ".2%")
    row["Фора прогноз"] = text(bb.get("handicap_pick"))
    row["Фора вер."] = safe_format(m["prob_bb_handicap"], ".2%")
    row["Ожид. тотал"] = safe_format(safe_float(bb.get("expected_total")), ".1f")
    row["Ожид. разница"] = safe_format(safe_float(bb.get("expected_margin")), "+.1f")
    t_lo, t_hi = bb.get("total_ci") or (0, 0)
    m_lo, m_hi = bb.get("margin_ci") or (0, 0)
    if t_hi > 0:
        row["95% тотал"] = f"{t_lo:.0f}-{t_hi:.0f}"
        row["95% разница"] = f"{m_lo:+.0f}\u2026{m_hi:+.0f}"
    else:
        row["95% тотал"] = row["95% разница"] = ""
    row["По четвертям"] = quarters_text(bb.get("quarters"))
    c = text(bb.get("confidence"))
    row["Уверенность"] = CONFIDENCE.get(c, c)
    row["Kelly"] = safe_format(safe_float(bb.get("kelly")), ".2%")
    s = bb.get("ai_summary")
    row["AI-сводка"] = outside(text(s).replace("\n", " | ")) if s else ""
    return row


def build_rows(matches):
    football, basketball = [], []
    for m in matches:
        if m["sport"] == "basketball":
            basketball.append(basketball_row(m))
        else:
            football.append(football_row(m))
    return football, basketball


def write(path, football, basketball):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.writer(f, delimiter=";", lineterminator="\r\n")
        for title, rows in (("=== ФУТБОЛ ===", football), ("=== БАСКЕТБОЛ ===", basketball)):
            if not rows:
                continue
            w.writerow([title])
            w.writerow(rows[0].keys())
            w.writerows(r.values() for r in rows)
            w.writerow([])
        if not football and not basketball:
            w.writerow(["Нет данных"])
        f.flush()
        os.fsync(f.fileno())


def main():
    matches = json.load(open(sys.argv[1], encoding="utf-8"))
    out, repeats = sys.argv[2], int(sys.argv[3])
    cells = 0.0
    t0 = time.perf_counter()
    for _ in range(repeats):
        c0 = time.perf_counter()
        football, basketball = build_rows(matches)
        cells += time.perf_counter() - c0
        write(out, football, basketball)
    print((time.perf_counter() - t0) * 1000 / repeats, cells * 1000 / repeats)


main()
