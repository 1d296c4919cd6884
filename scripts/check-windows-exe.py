#!/usr/bin/env python3
"""Checks a Windows executable from the file itself: its PE subsystem, the
embedded application manifest's settings and the version resource; with
--stripped also that it carries no symbol table. Prints one line per
finding and exits 1 when there is any.

  usage: check-windows-exe.py EXE console|gui VERSION ORIGINAL_NAME [--stripped]
"""
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

SUBSYSTEMS = {"gui": 2, "console": 3}
RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class PeFile:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (_, sections, _, self.symbol_table, self.symbols, optional_size, _) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} in no section")

    def resources(self):
        """(type id, name id, bytes) of every resource with numeric ids."""
        if self.resource_rva == 0:
            return
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield name, target

        for kind, types in entries(0):
            for name, languages in entries(types & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    yield kind, name, self.data[start:start + size]


def manifest_findings(manifest):
    findings = []
    root = ElementTree.fromstring(manifest)
    settings = {element.tag.split("}")[1]: (element.text or "").strip() for element in root.iter()
                if element.tag.endswith(("}consoleAllocationPolicy", "}longPathAware"))}
    if settings.get("consoleAllocationPolicy") != "detached":
        findings.append(f"manifest: consoleAllocationPolicy is {settings.get('consoleAllocationPolicy')!r}")
    if settings.get("longPathAware") != "true":
        findings.append(f"manifest: longPathAware is {settings.get('longPathAware')!r}")
    systems = [element.get("Id") for element in root.iter() if element.tag.endswith("}supportedOS")]
    if WINDOWS_10 not in systems:
        findings.append(f"manifest: supportedOS lacks Windows 10 and 11 ({systems})")
    return findings


def version_findings(resource, version, original_name):
    findings = []
    signature = resource.find(struct.pack("<I", 0xFEEF04BD))
    numbers = [int(part) for part in version.split(".")] + [0]
    expected = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if signature < 0 or struct.unpack_from("<II", resource, signature + 8) != expected:
        findings.append("version resource: the fixed file version is not " + version)
    text = resource.decode("utf-16-le", errors="replace")
    for key, value in [("FileVersion", version), ("ProductVersion", version), ("ProductName", "portal-login"),
                       ("OriginalFilename", original_name)]:
        if not re.search(re.escape(key) + "\0+" + re.escape(value) + "\0", text):
            findings.append(f"version resource: {key} is not {value!r}")
    if not re.search("FileDescription\0+[^\0]+\0", text):
        findings.append("version resource: no FileDescription")
    return findings


def main():
    arguments = sys.argv[1:]
    stripped = "--stripped" in arguments
    if stripped:
        arguments.remove("--stripped")
    path, subsystem, version, original_name = arguments
    with open(path, "rb") as file:
        pe = PeFile(file.read())
    findings = []
    if pe.subsystem != SUBSYSTEMS[subsystem]:
        findings.append(f"subsystem is {pe.subsystem}, not {SUBSYSTEMS[subsystem]} ({subsystem})")
    if stripped and (pe.symbols or pe.symbol_table):
        findings.append(f"not stripped: {pe.symbols} symbols")
    resources = {(kind, name): data for kind, name, data in pe.resources()}
    if (RT_MANIFEST, 1) in resources:
        findings += manifest_findings(resources[(RT_MANIFEST, 1)])
    else:
        findings.append("no application manifest (resource 24, id 1)")
    if (RT_VERSION, 1) in resources:
        findings += version_findings(resources[(RT_VERSION, 1)], version, original_name)
    else:
        findings.append("no version resource")
    for finding in findings:
        print(f"{path}: {finding}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
