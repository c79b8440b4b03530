#!/usr/bin/env python3
"""README's table of settings against the settings the code reads.

Usage: SettingsTable.py SOURCE_DIR [--list]

Every read of a setting whose section and key are written in the code as
text (or as a constant of the same file) must have its row in the table
under README's "Settings" heading: same section (letter case aside), same
key. A row whose key no code reads fails too, so the table cannot keep a
setting that is gone. Keys the code builds at run time (a row with "<...>"
in its key) are checked by hand. With --list, the reads found are printed
as section, key, default and file, one a line.

Files of projects and data sets that use the same reader (theme headers,
super-model and route files, data set descriptions) hold no settings and
are not scanned: they are named below with their reason.
"""
import os
import re
import sys

SKIP_DIRS = {"build", "tests", "fuzz", "bench", "snapshot", "testsupport", ".git"}
NOT_SETTINGS = {
    "viewer/themes/Graphics.cpp": "a vector theme's header file",
    "viewer/FlyParameters.cpp": "the project's super-model section",
    "viewer/ViewerViewpoints.cpp": "a route file",
    "orx/OrbalDatasetInfo.cpp": "a data set's description",
    "viewer/scene/Project.cpp": "the project file",
    "viewer/scene/FlySettings.cpp": "the project file's flight section",
    "viewer/scene/ProjectSettings.cpp": "the project file's view section",
}

TEXT = r'"((?:[^"\\]|\\.)*)"'
ARG = r'(?:"[^"]*"|k\w+|[\w:.]+(?:\(\))?)'
# (pattern, section when the call implies one, group of the section, group
# of the key, group of the default)
READS = [
    # The main control's own profile, section "Settings" of Vortana3Dplugin.INI.
    (re.compile(r"\b(?:plugin::)?GetProfile(?:Int|String)\(\s*" + TEXT + r"\s*,\s*(" + ARG + r"|-?\d+|nullptr)"),
     "Settings", None, 1, 2),
    # The launcher's own reads of section [Vortana3D].
    (re.compile(r"\bReadIni(?:String|Long)\(\s*iniFile\s*,\s*" + TEXT + r"\s*,\s*(" + ARG + r")"), "Vortana3D", None, 1, 2),
    # The raster exchange server's section "Settings" of PLXsvr2.ini.
    (re.compile(r"\bsetting\(\s*" + TEXT + r"\s*,\s*(" + ARG + r")"), "Settings", None, 1, 2),
    # Any ini file: reader(file, section, key, default).
    (re.compile(r"\bProfileReadString\(\s*(?:[^,()]|\([^()]*\))*,\s*(" + ARG + r")\s*,\s*(" + ARG + r")\s*,\s*(" + ARG + r")"),
     None, 1, 2, 3),
    # reader(section, key, default, ...).
    (re.compile(r"\b(?:ReadIniString|AppProfileGet(?:String|Int))\(\s*(" + ARG + r")\s*,\s*(" + ARG + r")\s*,\s*(" + ARG + r"|-?\d+)"),
     None, 1, 2, 3),
    # An ini file read whole: ini.ReadSection(section, key, value).
    (re.compile(r"\bReadSection\(\s*(" + ARG + r")\s*,\s*(" + ARG + r")\s*,"), None, 1, 2, None),
]


def constants(text):
    out = {}
    for m in re.finditer(r"\b(k\w+)(?:\[\])?\s*=\s*" + TEXT, text):
        out[m.group(1)] = m.group(2)
    return out


def value(arg, consts):
    """The text of an argument, or None when the code makes it at run time."""
    if arg is None:
        return None
    arg = arg.strip()
    if arg.startswith('"'):
        return arg[1:-1]
    if arg in consts:
        return consts[arg]
    if re.fullmatch(r"-?\d+", arg):
        return arg
    if arg == "nullptr":
        return ""
    return None


def scan(root):
    reads = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel in NOT_SETTINGS:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            consts = constants(text)
            for pattern, section, sgroup, kgroup, dgroup in READS:
                for m in pattern.finditer(text):
                    s = section if sgroup is None else value(m.group(sgroup), consts)
                    if pattern.pattern.startswith(r"\b(?:plugin::)?GetProfile") or section:
                        k = m.group(kgroup)
                    else:
                        k = value(m.group(kgroup), consts)
                    if s is None or k is None or not re.fullmatch(r"[A-Za-z][\w.]*", k):
                        continue  # made at run time, or a definition of a reader
                    d = value(m.group(dgroup), consts) if dgroup else None
                    reads.append((s, k, d, rel))
    return reads


def table(readme):
    """The settings table's (section, key) pairs."""
    rows = []
    inside = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                inside = line.strip().lstrip("#").strip().lower() == "settings"
                continue
            if not inside or not line.startswith("|"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 6 or set(cells[0]) <= set("-: ") or cells[0].lower() == "file":
                continue
            # A row may list several keys of one section, each in backquotes.
            for key in re.findall(r"`([^`]+)`", cells[2]):
                rows.append((cells[1].strip("`[]"), key))
    return rows


def main():
    root = sys.argv[1]
    reads = scan(root)
    if "--list" in sys.argv:
        for s, k, d, rel in sorted(set(reads)):
            print(f"{s}\t{k}\t{d}\t{rel}")
        return 0
    rows = table(os.path.join(root, "README.md"))
    if not rows:
        print("FAIL: README.md has no settings table under a heading \"Settings\"")
        return 1
    documented = {(s.lower(), k) for s, k in rows}
    missing = sorted({(s, k, rel) for s, k, d, rel in reads if (s.lower(), k) not in documented})
    read_keys = {(s.lower(), k) for s, k, d, rel in reads}
    stale = sorted({(s, k) for s, k in rows if "<" not in k and (s.lower(), k) not in read_keys})
    for s, k, rel in missing:
        print(f"FAIL: [{s}] {k} is read by {rel} but README's settings table has no row for it")
    for s, k in stale:
        print(f"FAIL: README's settings table lists [{s}] {k}, which no code reads")
    if missing or stale:
        return 1
    print(f"PASS: {len(read_keys)} settings read by the code, each in README's table of {len(rows)} rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
