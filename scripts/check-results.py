#!/usr/bin/env python3
"""Fails when a call drops a result the code marks [[nodiscard]].

g++ 12 does not warn when the marked function is virtual, and the call and
line operations are reached through interfaces, so their callers are checked
with clang, which does. Reads build/default/compile_commands.json (the default
preset writes it) and checks the program code and the drivers.

    scripts/check-results.py [build folder]
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)

checked = ("app/", "client/", "engine/", "platform/", "tunnel/", "ui/", "tools/")


def command(entry):
    args = shlex.split(entry["command"])
    out = ["clang++", "-fsyntax-only", "-Wno-everything", "-Werror=unused-result", "-fconstexpr-steps=100000000"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-W") or a.startswith("-fsanitize"):
            continue
        out.append(a)
    return out


def check(entry):
    result = subprocess.run(command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


wanted = [e for e in entries if os.path.relpath(e["file"], root).startswith(checked)]
failed = 0
with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for path, rc, err in pool.map(check, wanted):
        if rc != 0:
            failed += 1
            sys.stderr.write(err)
print(f"results not dropped: {len(wanted) - failed} of {len(wanted)} files clean")
sys.exit(1 if failed else 0)
