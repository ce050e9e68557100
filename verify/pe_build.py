#!/usr/bin/env python3
"""Runs a check of the pe build, or skips it with the reason when that
build is missing (a native-only build): exit 77, which these checks take
for "skipped" (SKIP_RETURN_CODE).

usage: pe_build.py PE_DIR -- COMMAND..."""
import os, sys

pe, command = sys.argv[1], sys.argv[3:]
missing = [f for f in ("TR6800.EXE", "probe_program.dll") if not os.path.isfile(os.path.join(pe, f))]
if missing:
    print(f"skipped: no pe build in {pe} ({', '.join(missing)} missing); "
          "scripts/build.sh, or cmake --preset pe && cmake --build --preset pe, makes it")
    sys.exit(77)
os.execvp(command[0], command)
