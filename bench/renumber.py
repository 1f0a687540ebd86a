#!/usr/bin/python3
# The other script a user would write instead: the same rules as
# renumber.pl, in Python. Slurps the document, numbers the references after
# the marker in order, rewrites every [n].
import re
import sys

doc = sys.stdin.buffer.read()
new = {}
at = doc.find(b"@footnotes:")
if at >= 0:
    for count, m in enumerate(re.finditer(rb"\[(\d+)\]", doc[at:]), 1):
        new[int(m.group(1))] = count
sys.stdout.buffer.write(re.sub(rb"\[(\d+)\]", lambda m: b"[%d]" % new.get(int(m.group(1)), 0), doc))
