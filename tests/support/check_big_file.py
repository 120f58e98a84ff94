#!/usr/bin/python3
"""Checks how a large file is described in an image, without reading its data.

    check_big_file.py IMAGE NAME SIZE

xorriso must list NAME with SIZE bytes in the ISO 9660 and in the Joliet tree
(where the file is several records of one name), and the UDF tree (pycdlib)
must give it that size with allocation descriptors that cover it on
consecutive blocks. Prints one line per failure and "ok"; exits 1 on any.
"""
import subprocess
import sys

import pycdlib

image, name, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
failures = []
# xorriso shows ISO 9660 names in lower case.
for joliet, path in (("off", "/" + name.lower()), ("on", "/" + name)):
    out = subprocess.run(["xorriso", "-indev", image, "-rockridge", "off", "-joliet", joliet,
                          "-lsl", path], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    if f" {size} " not in out:
        failures.append(f"xorriso joliet {joliet}: {out.strip()[-300:]}")
iso = pycdlib.PyCdlib()
iso.open(image)
rec = iso.get_record(udf_path="/" + name)
ads = [ad for ad in rec.alloc_descs if ad.extent_length]
if rec.info_len != size:
    failures.append(f"udf: size {rec.info_len}, expected {size}")
if sum(ad.extent_length for ad in ads) != size:
    failures.append("udf: allocation descriptors do not cover the file")
for a, b in zip(ads, ads[1:]):
    if b.log_block_num != a.log_block_num + a.extent_length // 2048:
        failures.append("udf: extents are not consecutive")
iso.close()
for f in failures:
    print(f)
print("ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
