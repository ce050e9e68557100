#!/usr/bin/env python3
"""Checks TR6800.EXE's file header: a 32-bit executable whose
Characteristics carry IMAGE_FILE_LARGE_ADDRESS_AWARE, so that a large lot
has 4 GB of address space under a 64-bit system instead of 2 GB.

usage: check_exe.py TR6800.EXE"""
import struct, sys

LARGE_ADDRESS_AWARE = 0x0020
EXECUTABLE_IMAGE = 0x0002
MACHINE_I386 = 0x014C

def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        print("not a PE file: no MZ header")
        return 1
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        print(f"not a PE file: no PE signature at {pe:#x}")
        return 1
    machine, = struct.unpack_from("<H", data, pe + 4)
    characteristics, = struct.unpack_from("<H", data, pe + 22)
    problems = []
    if machine != MACHINE_I386:
        problems.append(f"machine {machine:#06x}, not i386")
    if not characteristics & EXECUTABLE_IMAGE:
        problems.append("not an executable image")
    if not characteristics & LARGE_ADDRESS_AWARE:
        problems.append("not large-address-aware")
    print(f"Characteristics {characteristics:#06x}" + (": " + "; ".join(problems) if problems else ": ok"))
    return 1 if problems else 0

if __name__ == "__main__":
    sys.exit(main())
