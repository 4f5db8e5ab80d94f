#!/usr/bin/env python3
"""Fails when a folder includes a header of a layer above it.

Every quoted #include of the project's C and C++ files is resolved to the header it names (the
includer's own folder first, then the one project header whose path ends with the name) and the
pair of folders is checked against the layers below. Code may include its own layer's headers and
those of the layers it depends on (ALLOWED), nothing else. Tests, benchmarks, fuzz targets and
test fixtures may also use any layer at their own height or below (an engine test runs the real
driver core behind the port, a service test talks to nimbreld with the viewer's own client), never
one above: tests of the whole system live in system/, above every layer.

    scripts/check-layers.py [--list]   (--list: print the layers and what each may include)
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folder prefix -> layer, most specific first.
LAYERS = [
    ("protocol/", "protocol"),
    ("platform/", "platform"),
    ("driver/", "driver"),
    ("engine/", "engine"),
    ("console/", "console"),
    ("setup/", "setup"),
    ("service/", "service"),
    ("viewer/common/", "viewer-common"),
    ("viewer/gui/", "viewer-gui"),
    ("system/", "system"),
]

# What each layer may include besides itself. The kernel side (platform, driver) never reaches
# user-mode code; the user-mode side reaches the driver only through the protocol; the system
# tests and tools sit above everything.
ALLOWED = {
    "protocol": set(),
    "platform": set(),
    "driver": {"platform", "protocol"},
    "engine": {"platform", "protocol"},
    "console": {"engine", "platform"},
    "setup": {"engine", "platform"},
    "service": {"engine", "platform", "viewer-common"},
    "viewer-common": set(),
    "viewer-gui": {"viewer-common"},
    "system": {"protocol", "platform", "platform", "driver", "engine", "console", "setup",
               "service"},
}

# How high each layer stands: a test may use layers up to its own height.
HEIGHT = {
    "protocol": 0, "platform": 0,
    "driver": 1, "engine": 1, "viewer-common": 1,
    "console": 2, "setup": 2, "service": 2, "viewer-gui": 2,
    "system": 3,
}

SKIP_DIRS = {".git", "build", "node_modules"}
TEST_CODE = re.compile(r"(_test|_tests|_bench|_fuzz)\.(cpp|h)$|(^|/)(testing|tests|bench)/")
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|bpf\.c)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for prefix, layer in LAYERS:
        if path.startswith(prefix):
            return layer
    return None


def project_files():
    for root, dirs, files in os.walk(TOP):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(root, name), TOP)


def main():
    if "--list" in sys.argv:
        for layer, allowed in ALLOWED.items():
            print(f"{layer}: {', '.join(sorted(allowed)) or '(nothing else)'}")
        return 0
    files = sorted(project_files())
    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)
    faults = []
    for f in files:
        source_layer = layer_of(f)
        if source_layer is None:
            continue
        with open(os.path.join(TOP, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                local = os.path.normpath(os.path.join(os.path.dirname(f), name))
                if local in by_suffix.get(os.path.basename(local), []) or os.path.isfile(
                        os.path.join(TOP, local)):
                    target = local
                else:
                    candidates = by_suffix.get(name, [])
                    # Ambiguous names resolve within the includer's own layer first.
                    same = [c for c in candidates if layer_of(c) == source_layer]
                    target = (same or candidates or [None])[0]
                if target is None:
                    continue  # a generated or system header
                target_layer = layer_of(target)
                if target_layer is None or target_layer == source_layer:
                    continue
                if target_layer in ALLOWED[source_layer]:
                    continue
                if TEST_CODE.search(f) and HEIGHT[target_layer] <= HEIGHT[source_layer]:
                    continue
                faults.append(f"{f}:{number}: {source_layer} includes {target} ({target_layer})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} includes point to a layer the folder may not use",
              file=sys.stderr)
        return 1
    print("check-layers: every include points to the folder's own layer or one below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
