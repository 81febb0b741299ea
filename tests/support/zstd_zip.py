#!/usr/bin/python3
"""Writes a zip whose file members are compressed with Zstandard (method 93) by the
zstd tool. Usage: zstd_zip.py OUT.zip NAME=TEXT ... (a NAME ending in "/" is a folder)."""
import struct, subprocess, sys, zlib

def main():
    out, members = sys.argv[1], sys.argv[2:]
    body, central = b"", b""
    for member in members:
        name, _, text = member.partition("=")
        data = text.encode()
        if name.endswith("/"):
            method, packed, attr = 0, b"", (0o40755 << 16) | 0x10
        else:
            method = 93
            packed = subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
            attr = 0o100644 << 16
        crc, raw = zlib.crc32(data), name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0, crc, len(packed), len(data), len(raw), 0)
        body += raw + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, 0, method, 0, 0, crc,
                               len(packed), len(data), len(raw), 0, 0, 0, 0, attr, offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)

main()
