#!/usr/bin/env python3
"""Measures what one output's bar costs in real kitty panels: CPU time over
an idle stretch and memory, for kitty, tarsel and tarsel's children apart.

  real_panels_cost.py SECONDS [HYPRCTL]

HYPRCTL says which hyprctl the bar runs, for the heading.

Run in the real-panels session, with the supervisor and one bar running. The
processes are found by name in /proc: kitty (the panel and its helper
kittens), tarsel (the supervisor and the bar), sway (the compositor that
shows the panel, for scale). Children of tarsel (hyprctl, date) live a few
milliseconds each; their CPU time reaches their parent when it collects them,
so it is read from the parents' counts of collected children, and their
memory is the largest seen in a few seconds of looking for them.
"""
import os
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def processes():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # utime, stime, cutime, cstime: fields 14 to 17 of stat
        own = int(fields[11]) + int(fields[12])
        children = int(fields[13]) + int(fields[14])
        program = os.path.basename(arguments[0].decode()) if arguments[0] else name
        found.append((int(pid), int(fields[1]), program, own, children))
    return found


def role(program):
    if program in ("kitty", "kitten"):
        return "kitty"
    if program == "tarsel":
        return "tarsel"
    if program in ("sway", "swaybg"):
        return "sway"
    return None


def cpu_ticks():
    totals = {"kitty": 0, "tarsel": 0, "children": 0, "sway": 0}
    pids = {}
    listed = processes()
    tarsels = {pid for pid, _, program, _, _ in listed if program == "tarsel"}
    for pid, parent, program, own, children in listed:
        kind = role(program)
        # A child of the bar caught between its start and its exec still
        # has the bar's name; it is one of the children, counted once it
        # has been collected.
        if kind is None or (kind == "tarsel" and parent in tarsels):
            continue
        totals[kind] += own
        pids[pid] = kind
        if kind == "tarsel":
            totals["children"] += children
    return totals, pids


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values["Rss"], values["Pss"]


def children_memory(seconds):
    """The largest RSS and PSS seen of a running hyprctl and date, looking
    as often as it can for SECONDS. Each lives a few milliseconds: a run
    caught between its start and its exec still has its parent's name and
    is passed over."""
    largest = {}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
                if name not in ("hyprctl", "date"):
                    continue
                rss, pss = memory(pid)
            except (OSError, KeyError):
                continue  # ended meanwhile
            seen = largest.get(name, (0, 0, 0))
            largest[name] = (max(seen[0], rss), max(seen[1], pss), seen[2] + 1)
    return largest


def requests_logged():
    """Lines in the log of the compositor's socket stand-in, which has one
    per hyprctl run; None where hyprctl does not log there."""
    try:
        with open(os.environ["TARSEL_HYPRCTL_LOG"], "rb") as f:
            return f.read().count(b"\n")
    except (KeyError, OSError):
        return None


def main():
    seconds = float(sys.argv[1])
    hyprctl = sys.argv[2] if len(sys.argv) > 2 else "a stand-in hyprctl"
    start, pids = cpu_ticks()
    requests_before = requests_logged()
    began = time.monotonic()
    time.sleep(seconds)
    end, pids_after = cpu_ticks()
    elapsed = time.monotonic() - began
    requests_after = requests_logged()
    if set(pids) != set(pids_after):
        raise SystemExit("real_panels_cost: a process started or ended while measuring: "
                         f"{sorted(pids)} then {sorted(pids_after)}")

    print(f"one output's bar in real panels with {hyprctl}, idle for {elapsed:.0f} s "
          "(CPU % of one core; memory in KiB):")
    labels = {"kitty": "kitty (panel and its kittens)", "tarsel": "tarsel (supervisor and bar)",
              "children": "tarsel's children (hyprctl, date)", "sway": "sway (compositor, for scale)"}
    for kind in ("kitty", "tarsel", "children", "sway"):
        share = 100.0 * (end[kind] - start[kind]) / TICKS / elapsed
        line = f"  {labels[kind]:<36} CPU {share:6.2f} %"
        members = [pid for pid, k in pids.items() if k == kind]
        if kind == "children":
            for name, (rss, pss, seen) in sorted(children_memory(5).items()):
                line += f"\n  {'  ' + name + ' (largest seen running)':<36}           RSS {rss:7d}   PSS {pss:7d}   ({seen} looks)"
        elif members:
            rss = pss = 0
            for pid in members:
                one_rss, one_pss = memory(pid)
                rss, pss = rss + one_rss, pss + one_pss
            line += f"   RSS {rss:7d}   PSS {pss:7d}   ({len(members)} processes)"
        print(line)
    if requests_before is not None and requests_after is not None:
        print(f"  hyprctl runs: {(requests_after - requests_before) / elapsed:.1f} a second")


if __name__ == "__main__":
    main()
