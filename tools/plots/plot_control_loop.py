#!/usr/bin/env python3
"""Draws the upload limiter's control-loop curves as an SVG (standard library only).

Input: the CSV the control-loop test writes when LANTERNWICK_CONTROL_LOOP_CSV names a file
(second, rtt_ms, machine_mbps, cross_mbps, limit_mbps, unshaped_rtt_ms), or a bed run's CSV
with the same columns. Two panels share the time axis: round trip, and rates.

  plot_control_loop.py data.csv out.svg "Title" [round-trip axis limit in ms]

A lost probe may be written as a large value; the round-trip axis limit keeps it from
flattening the rest (the line is cut at the top).
"""
import csv
import sys

W, H = 900, 520
LEFT, RIGHT, TOP = 70, 20, 40
PANEL_H, GAP = 190, 50


def load(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return [{k: float(v) for k, v in r.items()} for r in rows]


def polyline(points, colour, width=2, dash=None):
    d = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
    extra = f' stroke-dasharray="{dash}"' if dash else ""
    return f'<polyline fill="none" stroke="{colour}" stroke-width="{width}"{extra} points="{d}"/>'


def panel(rows, top, series, ymax, label, ticks):
    x0, x1 = LEFT, W - RIGHT
    t_end = rows[-1]["second"] or 1
    sx = lambda t: x0 + (x1 - x0) * t / t_end
    sy = lambda v: top + PANEL_H - PANEL_H * min(v, ymax) / ymax
    out = [f'<rect x="{x0}" y="{top}" width="{x1 - x0}" height="{PANEL_H}" fill="#15151b" stroke="#33333d"/>']
    for v in ticks:
        y = sy(v)
        out.append(f'<line x1="{x0}" x2="{x1}" y1="{y:.1f}" y2="{y:.1f}" stroke="#2a2a33"/>')
        out.append(f'<text x="{x0 - 8}" y="{y + 4:.1f}" text-anchor="end">{v:g}</text>')
    for t in range(0, int(t_end) + 1, 30):
        out.append(f'<text x="{sx(t):.1f}" y="{top + PANEL_H + 16}" text-anchor="middle">{t}</text>')
    out.append(f'<text x="{x0}" y="{top - 8}" font-weight="600">{label}</text>')
    legend_x = x1 - 10
    for i, (key, colour, name, dash) in enumerate(series):
        out.append(polyline([(sx(r["second"]), sy(r[key])) for r in rows], colour, 2, dash))
        y = top + int(PANEL_H * 0.4) + 16 * i
        out.append(f'<line x1="{legend_x - 160}" x2="{legend_x - 140}" y1="{y - 4}" y2="{y - 4}" stroke="{colour}" stroke-width="2"{" stroke-dasharray=" + chr(34) + dash + chr(34) if dash else ""}/>')
        out.append(f'<text x="{legend_x - 134}" y="{y}">{name}</text>')
    return out


def main():
    rows = load(sys.argv[1])
    title = sys.argv[3] if len(sys.argv) > 3 else "Upload limiter control loop"
    rtt_max = max(max(r["rtt_ms"], r.get("unshaped_rtt_ms", 0)) for r in rows) * 1.05
    if len(sys.argv) > 4:
        rtt_max = float(sys.argv[4])
    rate_max = max(max(r["machine_mbps"], r["limit_mbps"], r["cross_mbps"]) for r in rows) * 1.15
    rate_max = max(rate_max, 1)
    step = 100 if rtt_max > 300 else 20
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12" fill="#d8d8e0">',
        f'<rect width="{W}" height="{H}" fill="#0e0e12"/>',
        f'<text x="{LEFT}" y="22" font-size="15" font-weight="600">{title}</text>',
    ]
    rtt_series = [("rtt_ms", "#22D3EE", "round trip, limiter on", None)]
    if "unshaped_rtt_ms" in rows[0]:
        rtt_series.append(("unshaped_rtt_ms", "#F87171", "round trip, limiter off", "6,4"))
    parts += panel(rows, TOP + 20, rtt_series, rtt_max, "Round trip (ms)",
                   [v for v in range(0, int(rtt_max) + 1, step)])
    parts += panel(rows, TOP + 20 + PANEL_H + GAP,
                   [("limit_mbps", "#FACC15", "limit in force", None),
                    ("machine_mbps", "#4ADE80", "this PC's upload", None),
                    ("cross_mbps", "#FB923C", "other devices", "4,3")],
                   rate_max, "Rate (Mbit/s); time in seconds",
                   [v for v in range(0, int(rate_max) + 1, 2)])
    parts.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
