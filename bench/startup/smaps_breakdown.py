"""Where two programs' memory differs: starts A and B alternately (as
startup_memory.py does, inside a desktop session), reads /proc/PID/smaps of
each program and of the processes it started once its view is drawn and a
settle time has passed, and sums PSS and anonymous memory per kind of mapping:
each library or file, the heap, the main stack, thread stacks, malloc arenas
of other threads, other anonymous mappings. Prints, per process role, the
median of each kind for A and B and their difference, largest first.

Usage: smaps_breakdown.py --probe PROBE --a LABEL=PROGRAM --b LABEL=PROGRAM
       [--a-env NAME=VALUE] [--b-env NAME=VALUE] [--starts N] [--settle S] [--top N] [--json FILE]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import startup_memory as sm  # noqa: E402

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
ARENA_ALIGN = 64 << 20  # glibc's heap size for arenas of other threads (64-bit)


def read_mappings(pid):
    """The mappings of one process: start, end, permissions, name and the
    smaps fields in KiB."""
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return []
    mappings = []
    for line in text.splitlines():
        head = MAPPING.match(line)
        if head:
            mappings.append({"start": int(head[1], 16), "end": int(head[2], 16), "perms": head[3],
                             "name": head[4].strip(), "fields": {}})
            continue
        field = re.match(r"^(\w+):\s+(\d+) kB", line)
        if field and mappings:
            mappings[-1]["fields"][field[1]] = int(field[2])
    return mappings


def kind_of(index, mappings):
    """The kind a mapping belongs to: its file (libraries by their name),
    a bracketed kernel name, or a guess at what an anonymous mapping holds."""
    m = mappings[index]
    name = m["name"]
    if name.startswith("/"):
        base = os.path.basename(name)
        return base.split(".so")[0] + ".so" if ".so" in base else base
    if name.startswith("[") and not name.startswith("[anon"):
        return name
    if name.startswith("/memfd:") or name.startswith("memfd:"):
        return "memfd"
    if m["perms"].startswith("---"):
        return "reserved (no access)"
    before = mappings[index - 1] if index > 0 else None
    after = mappings[index + 1] if index + 1 < len(mappings) else None
    # glibc thread stack: a guard page of no access right below the stack.
    if before and before["end"] == m["start"] and before["perms"].startswith("---") and not before["name"] \
            and before["end"] - before["start"] <= 64 << 10:
        return "thread stacks"
    # Arena of another thread: 64 MiB-aligned, its unused tail reserved.
    if m["start"] % ARENA_ALIGN == 0 and (
            (after and after["start"] == m["end"] and after["perms"].startswith("---") and not after["name"])
            or m["end"] - m["start"] == ARENA_ALIGN):
        return "malloc arenas (other threads)"
    return "other anonymous"


def process_breakdown(pid):
    mappings = read_mappings(pid)
    kinds = {}
    for index, mapping in enumerate(mappings):
        values = kinds.setdefault(kind_of(index, mappings), {"pss": 0, "anon": 0, "rss": 0})
        values["pss"] += mapping["fields"].get("Pss", 0)
        values["anon"] += mapping["fields"].get("Anonymous", 0)
        values["rss"] += mapping["fields"].get("Rss", 0)
    return kinds


def threads(pid):
    names = []
    for task in sorted(Path(f"/proc/{pid}/task").glob("*")):
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass
    return names


def start_and_read(subject, args):
    probe, home = sm.launch(subject, [args.probe])
    try:
        result = json.loads(probe.stdout.readline())
    except ValueError:
        result = {"error": "no result from the probe"}
    roles = {}
    if "error" not in result:
        time.sleep(args.settle)
        pid = result["pid"]
        for member in [pid] + sm.descendants(pid):
            roles[sm.role(member, pid)] = {"kinds": process_breakdown(member), "threads": threads(member)}
        sm.end_tree(pid, probe)
    else:
        probe.wait()
    shutil.rmtree(home, ignore_errors=True)
    return roles


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--a", required=True)
    parser.add_argument("--a-env", action="append")
    parser.add_argument("--b", required=True)
    parser.add_argument("--b-env", action="append")
    parser.add_argument("--starts", type=int, default=3)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--top", type=int, default=25, help="kinds shown per role")
    parser.add_argument("--json", help="raw breakdowns to this file")
    args = parser.parse_args()
    subjects = [sm.parse_subject(args.a, args.a_env), sm.parse_subject(args.b, args.b_env)]
    runs = {s["label"]: [] for s in subjects}
    for _ in range(args.starts):
        for s in subjects:
            runs[s["label"]].append(start_and_read(s, args))
            time.sleep(0.3)
    a, b = (s["label"] for s in subjects)
    roles = sorted({role for label in runs for run in runs[label] for role in run})
    print(f"## Memory by mapping kind: {b} vs {a} (medians of {args.starts} starts, KiB)\n")
    for role in roles:
        def median(label, kind, field):
            values = [run[role]["kinds"].get(kind, {}).get(field, 0) if role in run else 0 for run in runs[label]]
            return statistics.median(values) if values else 0
        kinds = {k for label in runs for run in runs[label] if role in run for k in run[role]["kinds"]}
        rows = []
        for kind in kinds:
            pa, pb = median(a, kind, "pss"), median(b, kind, "pss")
            na, nb = median(a, kind, "anon"), median(b, kind, "anon")
            rows.append((kind, pa, pb, na, nb))
        total = lambda label, field: statistics.median(  # noqa: E731
            sum(v[field] for v in run[role]["kinds"].values()) if role in run else 0 for run in runs[label])
        print(f"### {role}: PSS {total(a, 'pss'):.0f} → {total(b, 'pss'):.0f}, "
              f"anonymous {total(a, 'anon'):.0f} → {total(b, 'anon'):.0f}")
        for label in (a, b):
            names = [run[role]["threads"] for run in runs[label] if role in run]
            if names:
                print(f"- threads of {label} ({len(names[0])}): {', '.join(sorted(names[0]))}")
        print()
        print(f"| kind | {a} PSS | {b} PSS | Δ PSS | {a} anon | {b} anon | Δ anon |")
        print("|---|---|---|---|---|---|---|")
        rows.sort(key=lambda r: -max(abs(r[2] - r[1]), abs(r[4] - r[3])))
        for kind, pa, pb, na, nb in rows[:args.top]:
            print(f"| {kind} | {pa:.0f} | {pb:.0f} | {pb - pa:+.0f} | {na:.0f} | {nb:.0f} | {nb - na:+.0f} |")
        print()
    if args.json:
        Path(args.json).write_text(json.dumps(runs, indent=1))


if __name__ == "__main__":
    main()
