#!/usr/bin/env python3
"""Reads the version resource and the manifest back from a built exe.

    exe_resources.py EXE VERSION

Walks the PE resource tree itself (no Windows, no extra package), prints the
version strings and the manifest's execution level and supported systems,
and exits 1 unless: the fixed file and product versions and the FileVersion
and ProductVersion strings equal VERSION (the agent's agent_version),
CompanyName is "Quilmor", the description and product name are present,
and the manifest asks for asInvoker and names Windows 10 and 11.
"""
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        found.append((rva, max(vsize, raw_size), raw))
    return resource_rva, resource_size, found


def resources(image):
    """{type id: [bytes of each leaf]} for the numeric types of the tree."""
    root_rva, _, found = sections(image)
    if root_rva == 0:
        return {}

    def offset(rva):
        for start, size, raw in found:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} outside every section")

    base = offset(root_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<12xHH", image, base + directory)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    def leaves(target):
        if target & 0x80000000:
            for _, child in entries(target & 0x7FFFFFFF):
                yield from leaves(child)
        else:
            data_rva, size = struct.unpack_from("<II", image, base + target)
            start = offset(data_rva)
            yield image[start:start + size]

    tree = {}
    for type_id, target in entries(0):
        if not type_id & 0x80000000:
            tree[type_id] = list(leaves(target))
    return tree


def version_info(blob):
    signature = blob.find(struct.pack("<I", 0xFEEF04BD))
    if signature < 0:
        raise ValueError("no VS_FIXEDFILEINFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", blob, signature + 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    text = blob.decode("utf-16-le", "replace")
    strings = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                "OriginalFilename", "ProductName", "ProductVersion"):
        match = re.search(re.escape(key) + "\0+([^\0]*)\0", text)
        if match:
            strings[key] = match.group(1)
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def main():
    exe, version = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as f:
        image = f.read()
    tree = resources(image)
    problems = []
    if RT_VERSION not in tree:
        problems.append("no version resource")
    else:
        file_version, product_version, strings = version_info(tree[RT_VERSION][0])
        print(f"    file version {file_version}, product version {product_version}")
        for key, value in strings.items():
            print(f"    {key}: {value}")
        numeric = version + ".0" * (3 - version.count("."))
        for what, got in (("file version", file_version),
                          ("product version", product_version),
                          ("FileVersion", strings.get("FileVersion")),
                          ("ProductVersion", strings.get("ProductVersion"))):
            want = numeric if what.islower() else version
            if got != want:
                problems.append(f"{what} is {got!r}, not {want!r}")
        if strings.get("CompanyName") != "Quilmor":
            problems.append(f"CompanyName is {strings.get('CompanyName')!r}")
        for key in ("FileDescription", "ProductName", "OriginalFilename"):
            if not strings.get(key):
                problems.append(f"no {key}")
    if RT_MANIFEST not in tree:
        problems.append("no manifest")
    else:
        manifest = tree[RT_MANIFEST][0].decode("utf-8")
        level = re.search(r'requestedExecutionLevel\s+level="([^"]+)"', manifest)
        systems = re.findall(r'supportedOS\s+Id="([^"]+)"', manifest)
        code_page = re.search(r"<activeCodePage[^>]*>([^<]*)<", manifest)
        print(f"    manifest: level {level.group(1) if level else None}, "
              f"supportedOS {systems}, activeCodePage "
              f"{code_page.group(1) if code_page else None}")
        if not level or level.group(1) != "asInvoker":
            problems.append("the manifest does not ask for asInvoker")
        if WINDOWS_10_11 not in systems:
            problems.append("the manifest does not name Windows 10 and 11")
    for problem in problems:
        print(f"[X] {exe}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
