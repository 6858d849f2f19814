"""Helpers shared by the WMA and WMA Pro table generators."""
import json
import os
import sys


def load(d, name):
    with open(os.path.join(d, name if name.endswith(".json") else name + ".json")) as f:
        return json.load(f)


def fmt_list(values, per_line):
    return "\n".join("    " + ", ".join(values[i:i + per_line]) + "," for i in range(0, len(values), per_line))


def run_generator(argv, generate, what, doc):
    """[--check] TABLES_DIR FILE: writes FILE from the data, or with --check compares it
    (exit 1 when it differs or the data folder is missing)."""
    check = bool(argv) and argv[0] == "--check"
    if check:
        argv = argv[1:]
    if len(argv) != 2:
        print(doc, file=sys.stderr)
        return 2
    d, path = argv
    if not os.path.isdir(d):
        print(f"{what} table data not found at {d}", file=sys.stderr)
        return 1
    text = generate(d)
    if check:
        with open(path) as f:
            if f.read() != text:
                print(f"{path} differs from the table data; rerun {sys.argv[0]}", file=sys.stderr)
                return 1
        print(f"{path} matches the table data")
        return 0
    with open(path, "w") as f:
        f.write(text)
    return 0
