"""Start-up time and memory of two programs side by side (A and B, started
alternately, each in a fresh home folder), run inside a desktop session
(scripts/desktop-session.sh: Xvfb, D-Bus session, unlocked keyring).

For each start, launch-probe times launch -> window mapped, -> page drawn (the
pick button) and -> view drawn (the reply's format button); after a settle
time the PSS of the program and of every process it started (WebKit's web and
network processes) is summed from /proc/PID/smaps_rollup. Prints a markdown
table of min / median / max per program and the ratio B / A of the medians,
and writes it to --out (raw numbers beside it as .json).
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WEBKIT_NAMES = {"WebKitWebProces": "WebKitWebProcess", "WebKitNetworkPr": "WebKitNetworkProcess"}


def parse_subject(text, envs):
    label, _, path = text.partition("=")
    if not label or not path:
        raise SystemExit(f"expected LABEL=PROGRAM, got {text!r}")
    environment = {}
    for item in envs or []:
        name, _, value = item.partition("=")
        environment[name] = value
    return {"label": label, "path": path, "env": environment}


# --- processes --------------------------------------------------------------

def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def children_map():
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the fields after it do not.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    return children


def descendants(pid):
    children = children_map()
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def rollup_kib(pid):
    """PSS and anonymous memory in KiB from smaps_rollup, or None."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    values = {key: int(number) for key, number in re.findall(r"^(\w+):\s+(\d+) kB", text, re.M)}
    if "Pss" not in values:
        return None
    return values["Pss"], values.get("Anonymous", 0)


def role(member, pid):
    """The program itself, one of WebKit's processes, or another helper."""
    return "program" if member == pid else WEBKIT_NAMES.get(process_name(member), "other")


def memory(pid):
    """PSS in KiB by role (the program itself, WebKit's processes, others)
    and the total anonymous memory. PSS shares each library page among every
    process on the machine that maps it, so it drops by a third while another
    WebKit program runs anywhere on the machine; anonymous memory (heap,
    stacks, private mappings) is the program's own whatever else runs."""
    parts = {"total": 0, "program": 0, "anon_total": 0, "anon_program": 0}
    for member in [pid] + descendants(pid):
        values = rollup_kib(member)
        if values is None:
            continue
        name = role(member, pid)
        parts[name] = parts.get(name, 0) + values[0]
        parts["total"] += values[0]
        parts["anon_total"] += values[1]
        if member == pid:
            parts["anon_program"] += values[1]
    return parts


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purposes.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def end_tree(pid, probe):
    """Ends the program and what it started: the program first (its helpers
    follow it), then any helper that is left."""
    helpers = descendants(pid)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        probe.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(pid, signal.SIGKILL)
        probe.wait()
    deadline = time.monotonic() + 5
    while any(alive(h) for h in helpers) and time.monotonic() < deadline:
        time.sleep(0.02)
    for helper in helpers:
        if alive(helper):
            os.kill(helper, signal.SIGKILL)


# --- one start --------------------------------------------------------------

def launch(subject, probe_command):
    """Starts the subject's program under the launch probe in a fresh home
    folder (the probe's standard error goes to stderr.txt there); returns
    the probe's process and the home folder."""
    home = Path(tempfile.mkdtemp(prefix="zivq-bench-home-"))
    (home / "tmp").mkdir()
    environment = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        environment.pop(name, None)
    environment.update(HOME=str(home), TMPDIR=str(home / "tmp"))
    environment.update(subject["env"])
    with open(home / "stderr.txt", "wb") as stderr:
        probe = subprocess.Popen(probe_command + ["--", subject["path"]], env=environment, cwd=home,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, text=True)
    return probe, home


def start_once(subject, args):
    probe, home = launch(subject, [args.probe, "--interval-ms", str(args.interval_ms),
                                   "--timeout-s", str(args.timeout)])
    line = probe.stdout.readline()
    try:
        result = json.loads(line)
    except ValueError:
        result = {"error": f"no result from the probe: {line!r}"}
    if "error" not in result:
        time.sleep(args.settle)
        result["pss_kib"] = memory(result["pid"])
        end_tree(result["pid"], probe)
    else:
        probe.wait()
        result["stderr"] = (home / "stderr.txt").read_text(errors="replace")[-2000:]
    shutil.rmtree(home, ignore_errors=True)
    return result


# --- report -----------------------------------------------------------------

ROWS = [
    ("launch → window mapped (ms)", lambda r: r["mapped_ms"]),
    ("launch → page drawn (ms)", lambda r: r["painted_ms"]),
    ("launch → view drawn (ms)", lambda r: r["view_ms"]),
    ("PSS total (MiB)", lambda r: r["pss_kib"]["total"] / 1024),
    ("PSS program process (MiB)", lambda r: r["pss_kib"]["program"] / 1024),
    ("PSS WebKitWebProcess (MiB)", lambda r: r["pss_kib"].get("WebKitWebProcess", 0) / 1024),
    ("PSS WebKitNetworkProcess (MiB)", lambda r: r["pss_kib"].get("WebKitNetworkProcess", 0) / 1024),
    ("PSS other helpers (MiB)", lambda r: r["pss_kib"].get("other", 0) / 1024),
    ("anonymous memory total: heap, stacks (MiB)", lambda r: r["pss_kib"]["anon_total"] / 1024),
    ("anonymous memory program process (MiB)", lambda r: r["pss_kib"].get("anon_program", 0) / 1024),
]


def fmt(value):
    return f"{value:.1f}"


def report(subjects, results, args, started):
    a, b = subjects
    good = {s["label"]: [r for r in results[s["label"]] if "error" not in r] for s in subjects}
    lines = [
        f"## Start-up and memory: {b['label']} vs {a['label']}",
        "",
        f"{args.pairs} pairs started alternately ({a['label']} first), after {args.warmup} warm-up pair(s) not counted; "
        f"fresh HOME each start; PSS read {args.settle:g} s after the view was drawn; "
        f"page polled every {args.interval_ms:g} ms (median read "
        f"{statistics.median(r['read_ms_median'] for s in subjects for r in good[s['label']]):.2f} ms); "
        f"window mapping seen as an X event. {started:%Y-%m-%d %H:%M}, load average before: {args.load_before}. "
        f"PSS depends on what else on the machine maps the same libraries (another WebKit program "
        f"anywhere lowers it by about a third); anonymous memory does not.",
        "",
    ]
    for s in subjects:
        if s["env"]:
            lines.append(f"- {s['label']}: `{s['path']}` with " + " ".join(f"`{k}={v}`" for k, v in s["env"].items()))
        else:
            lines.append(f"- {s['label']}: `{s['path']}`")
    lines.append("")
    head = ["measure"] + [f"{s['label']} {q}" for s in subjects for q in ("min", "median", "max")]
    head.append(f"{b['label']} / {a['label']} (medians)")
    head.append(f"{b['label']} − {a['label']} (median of pair differences)")
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for title, get in ROWS:
        cells, medians = [title], []
        for s in subjects:
            values = [get(r) for r in good[s["label"]]]
            if not values:
                cells += ["-"] * 3
                medians.append(None)
                continue
            median = statistics.median(values)
            medians.append(median)
            cells += [fmt(min(values)), fmt(median), fmt(max(values))]
        if title.startswith("PSS other") and not any(medians):
            continue
        cells.append(f"{medians[1] / medians[0]:.2f}" if medians[0] and medians[1] is not None else "-")
        # Each pair ran close together, so its difference is spared most of
        # what the machine's other work does to both.
        pairs = [get(rb) - get(ra) for ra, rb in zip(results[a["label"]], results[b["label"]])
                 if "error" not in ra and "error" not in rb]
        cells.append(f"{statistics.median(pairs):+.2f}" if pairs else "-")
        lines.append("| " + " | ".join(cells) + " |")
    failed = {s["label"]: len(results[s["label"]]) - len(good[s["label"]]) for s in subjects}
    if any(failed.values()):
        lines.append("")
        lines.append("Failed starts (not counted): " + ", ".join(f"{k}: {v}" for k, v in failed.items()))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="the launch-probe program")
    parser.add_argument("--a", required=True, help="LABEL=PROGRAM, the reference (ratios are B / A)")
    parser.add_argument("--a-env", action="append", help="NAME=VALUE for A's starts only")
    parser.add_argument("--b", required=True, help="LABEL=PROGRAM")
    parser.add_argument("--b-env", action="append", help="NAME=VALUE for B's starts only")
    parser.add_argument("--pairs", type=int, default=8)
    parser.add_argument("--warmup", type=int, default=1, help="pairs run first and not counted")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between view drawn and reading PSS")
    parser.add_argument("--interval-ms", type=float, default=2.0, help="page polling interval")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--out", help="markdown file to write (raw results beside it as .json)")
    args = parser.parse_args()
    if args.pairs < 1:
        raise SystemExit("--pairs must be at least 1")
    subjects = [parse_subject(args.a, args.a_env), parse_subject(args.b, args.b_env)]
    if subjects[0]["label"] == subjects[1]["label"]:
        raise SystemExit("the two labels must differ")
    for s in subjects:
        if not os.access(s["path"], os.X_OK):
            raise SystemExit(f"{s['path']} is not an executable")
    args.load_before = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    started = datetime.datetime.now()
    results = {s["label"]: [] for s in subjects}
    for round_index in range(args.warmup + args.pairs):
        counted = round_index >= args.warmup
        for s in subjects:
            result = start_once(s, args)
            tag = f"pair {round_index - args.warmup + 1}" if counted else "warm-up"
            shown = {k: v for k, v in result.items() if k in ("mapped_ms", "painted_ms", "view_ms", "error")}
            if "pss_kib" in result:
                shown["pss_mib"] = round(result["pss_kib"]["total"] / 1024, 1)
            print(f"{tag} {s['label']}: {shown}", file=sys.stderr, flush=True)
            if counted:
                results[s["label"]].append(result)
            time.sleep(0.3)
    text = report(subjects, results, args, started)
    print(text)
    if args.out:
        out = Path(args.out)
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
        out.with_suffix(".json").write_text(json.dumps({"subjects": subjects, "results": results}, indent=1))
        print(f"written to {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
