"""What the Windows proofs share: named checks that print one line each
and count the failures, the lines for what Wine cannot do, and the prefix's
file for a C:\\ path."""
import os

failures = []


def check(name, actual, expected):
    """One "[ok]" or "[FAIL]" line; a failure is counted by name."""
    shown = repr(actual)
    if len(shown) > 120:
        shown = shown[:117] + "..."
    if actual == expected:
        print(f"[ok] {name}: {shown}")
    else:
        print(f"[FAIL] {name}: {actual!r}, expected {expected!r}")
        failures.append(name)


def wine_cannot(step, why):
    """A step Wine cannot show, named on its own line; it fails nothing."""
    print(f"[wine cannot] {step}: {why}")


def c_path(windows_path):
    """The prefix's file for a C:\\ path (WINEPREFIX names the prefix)."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *windows_path[3:].split("\\"))


def finish(proof):
    """The closing line and the exit status: 1 when anything failed."""
    print(f"{proof}: {len(failures)} failed")
    return 1 if failures else 0
