"""What the Windows proofs share: named checks that print one line each
and count the failures, the lines for what Wine cannot do, and the prefix's
file for a C:\\ path."""
import os
import re

failures = []

# The secrets a .env or a property list holds, as they show in a value's
# repr: the value of each, up to the end of its line or of its text.
SECRET = re.compile(r"((?:DB_PASSWORD|DB_CUSTODY_KEY)=)(?:[^\n'\"\\]|\\(?!n))*")


def shown(value):
    """A value's repr with the secrets it holds left out, for the log."""
    return SECRET.sub(r"\1<oculto>", repr(value))


def check(name, actual, expected):
    """One "[ok]" or "[FAIL]" line; a failure is counted by name. Passwords
    and custody keys in what is compared are never printed."""
    text = shown(actual)
    if len(text) > 120:
        text = text[:117] + "..."
    if actual == expected:
        print(f"[ok] {name}: {text}")
    else:
        print(f"[FAIL] {name}: {shown(actual)}, expected {shown(expected)}")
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
