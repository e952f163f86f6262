"""Runs render-webkit-bench (inside a desktop session) and prints a markdown
summary: for each kind of delivery and each variant the median and p90 of
delivery -> first draw (the shell's exact call) and of each phase (page-side
timers, 1 ms resolution in WebKitGTK). Raw samples are written beside --out as
.json.

A variant is NAME=PATH: a style sheet added to the page, a folder holding a
page (index.html and assets/), or git:REV for the page/ folder of that
revision of this repository (e.g. before=git:main)."""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

GOAL_MS = 16
ROOT = Path(__file__).resolve().parents[2]

KINDS = [
    ("clear", "clear: the history emptied"),
    ("new", "new: first view after load, every row new"),
    ("pick", "pick: one entry in front, the oldest dropped"),
    ("format", "format: the same history in another format"),
    ("account", "account: the same history, another sign-in state"),
    ("remove", "remove: one entry on screen gone"),
]

PHASES = [
    ("delivery → first draw", "to_drawn"),
    ("draws per delivery", "draws"),
    ("the call's way into the page (UI → web process)", "to_script"),
    ("JSON.parse of the payload", "parse"),
    ("render (the rest of the script)", "render"),
    ("forced style recalc", "style"),
    ("forced layout after it", "layout"),
    ("wait for the next frame", "wait_frame"),
    ("the frame (rAF → task after it: paint)", "frame"),
    ("page total", "page_total"),
    ("frame start → draw in the UI process", "frame_to_drawn"),
]


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def cell(values):
    return f"{statistics.median(values):.1f} / {quantile(values, 0.9):.1f}" if values else "-"


def resolve_variant(text, scratch):
    """NAME=git:REV becomes NAME=FOLDER with that revision's page/ files."""
    name, _, path = text.partition("=")
    if not name or not path:
        raise SystemExit(f"expected NAME=PATH, got {text!r}")
    if not path.startswith("git:"):
        return f"{name}={Path(path).resolve()}"
    folder = Path(scratch) / name
    folder.mkdir()
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", path[4:], "page"], check=True, stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", str(folder)], input=archive.stdout, check=True)
    return f"{name}={folder / 'page'}"


def table(results, lines, title, rows):
    names = [r["variant"] for r in results]
    lines += [title, "", "| measure | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for label, pick in rows:
        lines.append(f"| {label} | " + " | ".join(cell(pick(r)) for r in results) + " |")
    lines.append("")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, help="the render-webkit-bench program")
    parser.add_argument("--rounds", type=int, default=60, help="counted rounds of each kind and way of timing")
    parser.add_argument("--warmup", type=int, default=4, help="cycles of each way of timing not counted")
    parser.add_argument("--entries", type=int, default=200)
    parser.add_argument("--variant", action="append", default=[], help="NAME=PATH (up to 2)")
    parser.add_argument("--out", help="markdown file to write")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        command = [args.bench, "--rounds", str(args.rounds), "--warmup", str(args.warmup),
                   "--entries", str(args.entries)]
        for variant in args.variant:
            command += ["--variant", resolve_variant(variant, scratch)]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-3000:])
        raise SystemExit(f"render-webkit-bench failed with status {done.returncode}")
    results = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    lines = [
        f"## Render in WebKitGTK of the deliveries users meet ({args.entries}-entry history)",
        "",
        f"{args.rounds} rounds of each kind of delivery and way of timing per variant, after {args.warmup} "
        f"warm-up cycles of each; variants, kinds and ways of timing in turn; the views quiet (no draw for "
        f"150 ms) before each delivery. Variants: "
        + ", ".join(f"`{v}`" for v in ["page=the page in this tree"] + args.variant)
        + f". Cells: median / p90 in ms. Load average after: {load}.",
        "",
    ]
    table(results, lines, "### Delivery → first draw (the shell's call)",
          [(label, lambda r, k=kind: r["kinds"][k]["natural"]["to_drawn"]) for kind, label in KINDS])
    table(results, lines, "### Delivery → last draw before quiet (the shell's call)",
          [(label, lambda r, k=kind: r["kinds"][k]["natural"]["to_last_drawn"]) for kind, label in KINDS])
    table(results, lines, "### Draws per delivery (the shell's call)",
          [(label, lambda r, k=kind: r["kinds"][k]["natural"]["draws"]) for kind, label in KINDS])
    for kind, label in KINDS:
        table(results, lines, f"### Phases, {label}",
              [(title, lambda r, k=kind, m=key: r["kinds"][k]["phases"][m]) for title, key in PHASES])
    page = results[0]["kinds"]
    verdicts = [f"{kind} {statistics.median(page[kind]['natural']['to_drawn']):.1f} ms" for kind, _ in KINDS]
    lines.append(f"Goal: median delivery → first draw under {GOAL_MS} ms. The page in this tree: "
                 + ", ".join(verdicts) + ".")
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
