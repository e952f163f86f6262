"""Runs render-webkit-bench (inside a desktop session) and prints a markdown
summary: for each variant the median and p90 of delivery -> first draw of the
new view (the shell's exact call) and of each phase (page-side timers, 1 ms
resolution in WebKitGTK). Raw samples are written beside --out as .json."""

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

GOAL_MS = 16


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def cell(values):
    return f"{statistics.median(values):.1f} / {quantile(values, 0.9):.1f}" if values else "-"


ROWS = [
    ("delivery → first draw (shell's call)", "natural", "to_drawn"),
    ("delivery → last draw before quiet (shell's call)", "natural", "to_last_drawn"),
    ("delivery → call returned (shell's call)", "natural", "to_returned"),
    ("draws per delivery", "natural", "draws"),
    ("phases: JSON.parse of the payload", "phases", "parse"),
    ("phases: build 200 rows (DOM, listeners)", "phases", "build"),
    ("phases: replaceChildren", "phases", "replace"),
    ("phases: whole script (deliverEvent)", "phases", "script"),
    ("phases: forced style recalc", "phases", "style"),
    ("phases: forced layout after it", "phases", "layout"),
    ("phases: wait for the next frame", "phases", "wait_frame"),
    ("phases: the frame (rAF → task after it: paint)", "phases", "frame"),
    ("phases: page total", "phases", "page_total"),
    ("phases: delivery → first draw", "phases", "to_drawn"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="the render-webkit-bench program")
    parser.add_argument("--rounds", type=int, default=60, help="counted rounds of each kind")
    parser.add_argument("--warmup", type=int, default=6)
    parser.add_argument("--entries", type=int, default=200)
    parser.add_argument("--variant", action="append", default=[], help="NAME=CSS_FILE (up to 2)")
    parser.add_argument("--out", help="markdown file to write")
    args = parser.parse_args()
    command = [args.bench, "--rounds", str(args.rounds), "--warmup", str(args.warmup), "--entries", str(args.entries)]
    for variant in args.variant:
        command += ["--variant", variant]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-3000:])
        raise SystemExit(f"render-webkit-bench failed with status {done.returncode}")
    results = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    names = [r["variant"] for r in results]
    load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    lines = [
        f"## Render of a {args.entries}-entry view in WebKitGTK",
        "",
        f"{args.rounds} rounds of each kind per variant after {args.warmup} warm-up, variants and kinds in turn, "
        f"two views that differ in every row alternating, the views quiet (no draw for 150 ms) before each "
        f"delivery. Cells: median / p90 in ms. Load average after: {load}.",
        "",
        "| measure | " + " | ".join(names) + " |",
        "|---|" + "---|" * len(names),
    ]
    for title, kind, key in ROWS:
        lines.append(f"| {title} | " + " | ".join(cell(r[kind][key]) for r in results) + " |")
    headline = statistics.median(results[0]["natural"]["to_drawn"])
    lines += ["", f"Goal (median delivery → first draw under {GOAL_MS} ms) for the page as it is: "
              f"{'met' if headline < GOAL_MS else 'not met'} ({headline:.1f} ms)."]
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        out = Path(args.out)
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
        out.with_suffix(".json").write_text(json.dumps(results))
        print(f"written to {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
