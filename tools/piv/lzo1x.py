#!/usr/bin/env python3
"""Packs standard input as one LZO1X-1 stream without a header (the form
"ippLZO" frames are stored in) and writes it to standard output."""
import sys

import lzo

data = sys.stdin.buffer.read()
sys.stdout.buffer.write(lzo.compress(data, 1, False))
