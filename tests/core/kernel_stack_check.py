#!/usr/bin/python3
"""kernel_stack_check.py OBJDUMP LIBRARY BITS: the vector row kernels of a Windows build never rely
on a stack alignment that Windows does not give.

Windows x64 aligns the stack to 16 bytes, 32-bit Windows to 4 only, and a host compiled by
another compiler calls the filter with whatever it has. Under Wine the stack happens to be
aligned, so only the code shows the fault: the disassembly of the kernels (the *Row*.obj members
of the image library) must hold no aligned vector move (vmovdqa and kin fault on any misaligned
address; GCC has emitted them for 32-byte spills), and in a 32-bit build every kernel function
that keeps a vector on the stack must realign the stack at entry (and $-16, $-32 or $-64, %esp).
"""
import re
import subprocess
import sys

ALIGNED_MOVES = re.compile(r"\b(v?movdqa(32|64)?|v?movap[sd]|v?movntdq|v?movntp[sd])\b")
VECTOR_ON_STACK = re.compile(r"%[xyz]mm\d+.*\((%esp|%ebp)\)|\((%esp|%ebp)\).*%[xyz]mm\d+")
REALIGN = re.compile(r"\band\s+\$0xffffff[cef]0,%esp")
KERNELS = {"Yuy2RowSSE2.cpp.obj", "Yuy2RowAVX2.cpp.obj", "Yuy2RowAVX512.cpp.obj"}


def kernel_functions(disassembly):
    """{(member, function): [instruction lines]} for the members that hold the row kernels."""
    functions, member, name = {}, None, None
    for line in disassembly.splitlines():
        header = re.match(r"^(\S+\.obj):\s+file format", line)
        if header:
            member, name = header.group(1), None
            continue
        start = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if start:
            name = start.group(1)
            continue
        if member and name and "Row" in member and re.match(r"^\s+[0-9a-f]+:", line):
            functions.setdefault((member, name), []).append(line)
    return functions


def main():
    objdump, library, bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
    disassembly = subprocess.run([objdump, "-d", "--no-show-raw-insn", library], check=True,
                                 capture_output=True, text=True).stdout
    functions = kernel_functions(disassembly)
    members = {member for member, _ in functions}
    faults = []
    if not KERNELS <= members:
        faults.append(f"the kernels {sorted(KERNELS)} are not all in {library} (found {sorted(members)})")
    for (member, name), lines in sorted(functions.items()):
        for line in lines:
            if ALIGNED_MOVES.search(line):
                faults.append(f"{member} {name}: aligned vector move: {line.strip()}")
        if bits == 32 and any(VECTOR_ON_STACK.search(line) for line in lines):
            if not any(REALIGN.search(line) for line in lines[:16]):
                faults.append(f"{member} {name}: keeps vectors on the stack without realigning it at entry")
    for fault in faults:
        print(fault)
    print(f"{len(functions)} kernel functions checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
