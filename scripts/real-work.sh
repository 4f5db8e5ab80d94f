#!/usr/bin/env bash
# Real work in one directory, phase by phase, for the filter's benchmark (scripts/bench-filter.sh
# --real-work): what users do first in a watched directory. Prints "phase seconds" per line:
#   untar    unpacking a tree of 20 000 files (a prepared tarball, from outside the directory)
#   tar      packing that tree again, into the directory
#   make     make -j2 of a generated C project of 500 files
#   git      git init, add, commit and status of the tree of 20 000 files
#   sqlite   a script of inserts, an index, queries and updates through sqlite3, in WAL mode
#
#   scripts/real-work.sh DIR INPUTS
# INPUTS is a directory outside every watched one where the inputs are made once and kept (the
# tarball, the C project's sources, the SQL script), so that every run does the same work.
set -euo pipefail

dir=$1
inputs=$2
mkdir -p "$inputs"

# The inputs, made once: the same bytes for every directory measured.
make_inputs() {
    local tree="$inputs/tree" i d
    if [ ! -f "$inputs/tree.tar" ]; then
        rm -rf "$tree"
        mkdir -p "$tree"
        # 20 000 files of 200 bytes to 8 KiB in 200 folders of 100, text as source trees hold.
        for ((d = 0; d < 200; ++d)); do
            mkdir -p "$tree/d$d"
        done
        python3 - "$tree" <<'EOF'
import os, random, sys
random.seed(7)
root = sys.argv[1]
words = ["alpha", "beta", "gamma", "delta", "return", "static", "int", "void", "struct", "0x1f"]
for i in range(20000):
    size = random.randint(200, 8192)
    text = []
    n = 0
    while n < size:
        w = random.choice(words)
        text.append(w)
        n += len(w) + 1
    with open(os.path.join(root, "d%d" % (i // 100), "f%d.txt" % i), "w") as f:
        f.write(" ".join(text)[:size])
EOF
        tar -C "$inputs" -cf "$inputs/tree.tar" tree
        rm -rf "$tree"
    fi
    if [ ! -d "$inputs/project" ]; then
        mkdir -p "$inputs/project"
        python3 - "$inputs/project" <<'EOF'
import os, sys
root = sys.argv[1]
with open(os.path.join(root, "common.h"), "w") as f:
    f.write("#pragma once\n#include <stdio.h>\n#include <string.h>\n#include <stdlib.h>\n")
    for i in range(500):
        f.write("int unit_%d(int);\n" % i)
for i in range(500):
    with open(os.path.join(root, "unit_%d.c" % i), "w") as f:
        f.write('#include "common.h"\n')
        f.write("static int table_%d[64];\n" % i)
        f.write("int unit_%d(int x) {\n" % i)
        f.write("    for (int k = 0; k < 64; ++k) table_%d[k] = (x * %d + k) %% 97;\n" % (i, i + 3))
        f.write("    int s = 0; char b[32]; snprintf(b, sizeof b, \"%%d\", x);\n")
        f.write("    for (int k = 0; k < 64; ++k) s += table_%d[k] ^ (int)strlen(b);\n" % i)
        f.write("    return s;\n}\n")
with open(os.path.join(root, "main.c"), "w") as f:
    f.write('#include "common.h"\nint main(void) {\n    long s = 0;\n')
    for i in range(500):
        f.write("    s += unit_%d(%d);\n" % (i, i))
    f.write('    printf("%ld\\n", s);\n    return 0;\n}\n')
with open(os.path.join(root, "Makefile"), "w") as f:
    f.write("SRCS := $(wildcard *.c)\nOBJS := $(SRCS:.c=.o)\nCFLAGS := -O1\n")
    f.write("prog: $(OBJS)\n\t$(CC) -o $@ $(OBJS)\n")
    f.write("%.o: %.c common.h\n\t$(CC) $(CFLAGS) -c -o $@ $<\n")
EOF
    fi
    if [ ! -f "$inputs/speed.sql" ]; then
        python3 - "$inputs/speed.sql" <<'EOF'
import sys
out = open(sys.argv[1], "w")
out.write("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n")
out.write("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c REAL);\n")
for batch in range(50):
    out.write("BEGIN;\n")
    for i in range(2000):
        n = batch * 2000 + i
        out.write("INSERT INTO t(a, b, c) VALUES(%d, 'row %d of the speed test', %d.5);\n"
                  % ((n * 7919) % 100003, n, n % 1000))
    out.write("COMMIT;\n")
out.write("CREATE INDEX t_a ON t(a);\n")
for q in range(200):
    out.write("SELECT count(*), avg(c) FROM t WHERE a BETWEEN %d AND %d;\n" % (q * 400, q * 400 + 2000))
for batch in range(20):
    out.write("BEGIN;\nUPDATE t SET c = c + 1 WHERE id %% 20 = %d;\nCOMMIT;\n" % batch)
out.write("DELETE FROM t WHERE id % 3 = 0;\nPRAGMA wal_checkpoint(TRUNCATE);\n")
EOF
    fi
}

now() { date +%s.%N; }
phase() {  # name, command...
    local name=$1 start
    shift
    start=$(now)
    "$@" >/dev/null
    awk -v s="$start" -v e="$(now)" -v n="$name" 'BEGIN { printf "%s %.3f\n", n, e - s }'
}

make_inputs
sync

work="$dir/real-work"
rm -rf "$work"
mkdir -p "$work"
phase untar tar -C "$work" -xf "$inputs/tree.tar"
phase tar tar -C "$work" -cf "$work/tree-again.tar" tree
cp -r "$inputs/project" "$work/project"
phase make make -s -C "$work/project" -j2
run_git() (
    cd "$work/tree"
    git init -q
    git add -A
    git -c user.name=bench -c user.email=bench@localhost commit -q -m "the tree"
    git status --porcelain
)
phase git run_git
phase sqlite sqlite3 "$work/speed.db" <"$inputs/speed.sql"
rm -rf "$work"
