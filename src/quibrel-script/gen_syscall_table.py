#!/usr/bin/env python3
"""Turns syscall_catalogue.csv into the C++ rows of SYSCALL_TABLE.

usage: gen_syscall_table.py CATALOGUE.csv OUTPUT.inc
Lines starting with '#' are comments. Fails (exit 1) on a malformed row, an id that repeats or
a count above 255.
"""
import csv
import io
import re
import sys

ERAS = ["Era0", "Era1", "Era2", "Era3a", "Era3b"]


def fail(line, msg):
    sys.stderr.write(f"{sys.argv[1]}:{line}: {msg}\n")
    sys.exit(1)


def column(cell, line):
    cell = cell.strip()
    if cell == "-":
        return "{false, false, 0}"
    if cell == "?":
        return "{true, false, 0}"
    if not re.fullmatch(r"\d+", cell) or int(cell) > 255:
        fail(line, f"bad count {cell!r}")
    return f"{{true, true, {int(cell)}}}"


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        lines = [(i + 1, l) for i, l in enumerate(f) if not l.startswith("#") and l.strip()]
    reader = csv.reader(io.StringIO("".join(l for _, l in lines)))
    header = next(reader)
    if header[:9] != ["group", "number", "name", "first_era", "era0", "era1", "era2", "era3",
                      "returns_value"]:
        fail(lines[0][0], "unexpected header")
    rows = []
    for (line, _), cells in zip(lines[1:], reader):
        if len(cells) < 9:
            fail(line, "too few columns")
        group, number = int(cells[0], 16), int(cells[1], 16)
        if group > 0xFF or number > 0xFF:
            fail(line, "group or number above 0xff")
        name = cells[2].strip()
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            fail(line, f"bad name {name!r}")
        if cells[3] not in ERAS:
            fail(line, f"bad first era {cells[3]!r}")
        if cells[8] not in ("0", "1"):
            fail(line, "returns_value must be 0 or 1")
        cols = ", ".join(column(c, line) for c in cells[4:8])
        rows.append(((group << 16) | number, line,
                     f'  {{"{name}", 0x{group:02x}, 0x{number:02x}, ScriptEra::{cells[3]}, '
                     f'{{{{{cols}}}}}, {"true" if cells[8] == "1" else "false"}}},\n'))
    rows.sort()
    for a, b in zip(rows, rows[1:]):
        if a[0] == b[0]:
            fail(b[1], f"id 0x{b[0]:06x} repeats")
    with open(dst, "w", encoding="utf-8") as f:
        f.write("// Generated from syscall_catalogue.csv by gen_syscall_table.py; do not edit.\n")
        for _, _, text in rows:
            f.write(text)


if __name__ == "__main__":
    main()
