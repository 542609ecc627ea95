#!/ usr / bin / env python3
"""Prints the lower-case ranges table of core/text/text.cpp from this Python's Unicode data.

Each row is {first, last, stride, delta}: every code point from first to last in steps of
stride lower-cases to itself plus delta. The one mapping to two code points (U+0130) is
handled in code. Run: python3 scripts/unicode_lower_table.py > table.txt
"""
import unicodedata

single = {}
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    lower = chr(cp).lower()
    if len(lower) == 1 and lower != chr(cp):
        single[cp] = ord(lower) - cp

cps = sorted(single)
rows = []
i = 0
while i < len(cps):
    first, delta = cps[i], single[cps[i]]
    for stride in (1, 2):
        j = i
        while j + 1 < len(cps) and cps[j + 1] == cps[j] + stride and single[cps[j + 1]] == delta:
            j += 1
        if j > i or stride == 2:
            break
    rows.append((first, cps[j], stride if j > i else 1, delta))
    i = j + 1

print(f"// Unicode {unicodedata.unidata_version}: {len(rows)} rows.")
for first, last, stride, delta in rows:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {stride}, {delta}}},")
