#!/usr/bin/python3
"""Writes the figures table of docs/figures.md from a JSON copy of bench/run.

Usage: bench/report.py [JSON] [--doc FILE]
  JSON   what bench/run wrote (default: build/bench.json)
  --doc  the document whose table is replaced (default: docs/figures.md)

The table goes between the document's two marker lines and replaces what was
there; the figures, their labels and units, their targets and the ARM
binary all come from the JSON, and the time each count takes on the console
is worked out from it. Only a full run is written: one with --arm-short counts
too little. `bench/run --write-docs` does the same at the end of a run.
"""
import argparse
import json
import os
import sys

import arm_count

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, os.pardir))
DOC = os.path.join(TOP, "docs", "figures.md")
BEGIN = "<!-- figures: written by bench/run --write-docs, not by hand -->"
END = "<!-- end of figures -->"
MEGA = "M instr"


class Refused(Exception):
    pass


def short(value):
    """Three significant digits, or a whole number grouped: 0.902, 34.3, 244, 1,172."""
    if abs(value) >= 100 or value == int(value):
        return "{:,.0f}".format(value)
    return "%.3g" % value


# How a figure of each unit reads: MEGA counts in millions, whole numbers grouped.
WORDS = {MEGA: "%s M", "M instr/s": "%s M a second", "per s": "%s a second", "instr": "%s",
         "KiB": "%s KiB", "bytes": "%s bytes", "% of a core": "%s %% of a core"}


def amount(value, unit):
    if value is None:
        return ""
    if value == 1 and unit == "bytes":
        return "1 byte"
    return WORDS.get(unit, "%s " + unit) % short(value)


def span(low, high, unit):
    """A range of times or shares, to two digits: 43–66 ms, 5.7–8.8 ms, 0.07–0.11 %."""
    def rough(value):
        return "%.0f" % value if value >= 10 else "%.2g" % value
    return "%s–%s %s" % (rough(low), rough(high), unit)


def console_time(key, unit, figures, mhz):
    """What an ARM figure takes at `mhz`, over the range of cycles per instruction."""
    arm = figures.get(key + "_arm")
    if arm is None:
        return ""
    low, high = arm_count.CPI_RANGE
    if unit == MEGA:
        times = [arm_count.milliseconds(arm * 1e6, mhz, cpi) for cpi in (low, high)]
        if times[0] >= 1000:
            return span(times[0] / 1000, times[1] / 1000, "s")
        return span(times[0], times[1], "ms")
    if unit == "M instr/s":
        # The share of the CPU that a second of it takes; beside the first clock,
        # the other clocks it runs at (the power saving's).
        share = span(*[100.0 * arm * cpi / mhz for cpi in (low, high)], unit="%")
        if mhz == arm_count.CLOCKS_MHZ[0]:
            for clock, (low_share, high_share) in sorted(figures.get("idle_share_arm",
                                                                     {}).items()):
                if int(clock.split()[0]) not in arm_count.CLOCKS_MHZ:
                    share += " (at %s: %s)" % (clock, span(low_share, high_share, "%"))
        return share
    return ""


def target(key, unit, report):
    """The figure's target and whether the run met it, or nothing."""
    figures, targets = report["figures"], report.get("targets", {})
    for name, isa in ((key, "x86"), (key + "_arm", "ARM")):
        if name not in targets or figures.get(name) is None:
            continue
        limit, value = targets[name], figures[name]
        growth = key.startswith("growth")
        met = value < limit if growth else value <= limit
        return "%s %s on %s: %s" % ("<" if growth else "≤", amount(limit, unit), isa,
                                    "met" if met else "**over**")
    return ""


def caption(report):
    arm = report.get("arm") or {}
    ops = report["figures"].get("growth_ops", {})
    # The document names no folder of the machine that measured.
    binary = (arm.get("binary") or "").replace(TOP + os.sep, "")
    return ("Measured on commit `%s` (a %s build) by `bench/run build --arm build-console "
            "--write-docs` in %d minutes. ARM: %s, at %s to %s cycles per instruction. "
            "Heap growth over %s switches and %s rescans."
            % (report.get("commit"), report.get("build_type"), round(report["seconds"] / 60.0),
               binary, arm_count.CPI_RANGE[0], arm_count.CPI_RANGE[1],
               ops.get("switches"), ops.get("rescans")))


def table(report):
    """The figures as a Markdown table, in bench/run's order, with their caption."""
    arm = report.get("arm") or {}
    if arm.get("short") or not arm.get("binary"):
        raise Refused("a run with --arm-short or without an ARM build counts too little "
                      "for the documents")
    figures, units, labels = report["figures"], report["units"], report.get("labels", {})
    clocks = arm_count.CLOCKS_MHZ
    lines = [caption(report), "",
             "| Figure | x86 | ARM | %s | Target |" % " | ".join("at %d MHz" % m for m in clocks),
             "|---|---|---|%s---|" % ("---|" * len(clocks))]
    for key in report["order"]:
        unit = units[key]
        cells = [labels.get(key, key), amount(figures.get(key), unit),
                 amount(figures.get(key + "_arm"), unit)]
        cells += [console_time(key, unit, figures, mhz) for mhz in clocks]
        cells.append(target(key, unit, report))
        lines.append("| %s |" % " | ".join(cells))
    return "\n".join(lines)


def write_doc(report, doc=DOC):
    """Replaces the table between the document's markers; the rest stays as it is."""
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    if text.count(BEGIN) != 1 or text.count(END) != 1 or text.index(BEGIN) > text.index(END):
        raise Refused("%s has no table between the lines %s and %s" % (doc, BEGIN, END))
    head, rest = text.split(BEGIN)
    _, tail = rest.split(END)
    written = "%s%s\n%s\n%s%s" % (head, BEGIN, table(report), END, tail)
    with open(doc + ".part", "w", encoding="utf-8") as f:
        f.write(written)
    os.replace(doc + ".part", doc)


def main():
    parser = argparse.ArgumentParser(prog="bench/report.py", description=__doc__.splitlines()[0])
    parser.add_argument("json", nargs="?", default=os.path.join(TOP, "build", "bench.json"))
    parser.add_argument("--doc", default=DOC)
    args = parser.parse_args()
    with open(args.json) as f:
        report = json.load(f)
    try:
        write_doc(report, args.doc)
    except (Refused, KeyError) as e:
        sys.exit("bench/report: %s" % e)
    print("Wrote the figures of %s into %s" % (args.json, args.doc))


if __name__ == "__main__":
    main()
