#!/usr/bin/env python3
"""Reads the version resource and the manifest back from a built exe.

    exe_resources.py EXE VERSION

Reads the PE image with pefile (Debian's python3-pefile), prints the
version strings and the manifest's execution level and supported systems,
and exits 1 unless: the fixed file and product versions and the FileVersion
and ProductVersion strings equal VERSION (the agent's agent_version),
CompanyName is "Quilmor", the description and product name are present,
and the manifest asks for asInvoker and names Windows 10 and 11.
"""
import re
import sys

import pefile

WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def read_image(exe):
    """The PE image of `exe` with its resources parsed."""
    image = pefile.PE(exe, fast_load=True)
    image.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return image


def dotted(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def version_info(image):
    """(file version, product version, {string: value}), or None."""
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        return None
    fixed = image.VS_FIXEDFILEINFO[0]
    strings = {}
    for info in getattr(image, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8")] = value.decode("utf-8")
    return (dotted(fixed.FileVersionMS, fixed.FileVersionLS),
            dotted(fixed.ProductVersionMS, fixed.ProductVersionLS), strings)


def manifest_text(image):
    """The first RT_MANIFEST resource as text, or None."""
    if not hasattr(image, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return image.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return None


def main():
    exe, version = sys.argv[1], sys.argv[2]
    image = read_image(exe)
    problems = []
    found = version_info(image)
    if found is None:
        problems.append("no version resource")
    else:
        file_version, product_version, strings = found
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
    manifest = manifest_text(image)
    if manifest is None:
        problems.append("no manifest")
    else:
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
