"""A job that floods its standard output: 1 MiB blocks, each the same
random block marked with its number in its first 8 bytes, so that lost,
doubled or swapped chunks change the bytes."""

import random

_SEED = 5
BLOCK = random.Random(_SEED).randbytes(1 << 20)

_JOB = """
import random, sys
block = random.Random(%d).randbytes(1 << 20)
out = sys.stdout.buffer
for i in range(int(sys.argv[1])):
    out.write(i.to_bytes(8, "big") + block[8:])
""" % _SEED


def command(blocks):
    """The job's argv: it writes blocks blocks and exits 0."""
    return ["python3", "-c", _JOB, str(blocks)]


def block(i):
    """Block i of the job's output, as it must arrive."""
    return i.to_bytes(8, "big") + BLOCK[8:]
