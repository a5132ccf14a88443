#!/usr/bin/env python3
"""The Windows Installer package under Wine's msiexec.

    msi_proof.py AGENT_EXE OLD_MSI MID_MSI NEW_MSI    (WINEPREFIX names the prefix)

The three packages carry the same exe under three rising versions
(scripts/wine-test builds them with scripts/build-msi; OLD_MSI has the
exe's own version). The proof installs OLD with the database settings as
properties, runs the installed exe from Program Files into the private
MariaDB of scripts/mariadb, upgrades to MID with one property and to NEW
with none, tries OLD over NEW, removes NEW, and removes it once more with
PURGE=1. Then a table of awkward values (a trailing backslash, quotes,
a value that looks like another setting, non-ASCII text, brackets, ...)
is installed and read back from the .env, an upgrade changes one of them
over that .env, and a value the .env cannot hold is refused without
changing it. Steps Wine cannot do are printed by name as "[wine cannot]"
lines and do not fail the run; everything else does. Exits 1 on any
failure.
"""
import filecmp
import os
import shutil
import subprocess
import sys

# The checks shared by the proofs; no bytecode beside the sources.
sys.dont_write_bytecode = True
from proof_checks import check, wine_cannot, c_path, finish  # noqa: E402

MARIADB_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "..", "scripts", "mariadb")
PROGRAM = "C:\\Program Files\\Quilmor"
DATA = "C:\\ProgramData\\Quilmor"
TASK_FILE = "C:\\windows\\system32\\tasks\\Quilmor\\Quilmor agent"
# Windows Installer's exit status for an install that a launch condition
# (here: a newer version is installed) refused.
ERROR_INSTALL_FAILURE = 1603
# What Linux sees of it: the low byte of Wine's exit status.
ERROR_INSTALL_FAILURE_SEEN = ERROR_INSTALL_FAILURE & 0xFF
# Wine 8's msi ends an install whose custom action failed with 1627
# (ERROR_FUNCTION_FAILED), where Windows Installer answers 1603.
ERROR_FUNCTION_FAILED_SEEN = 1627 & 0xFF
# What the last msiexec and the custom actions it started printed (under
# Wine the agent's exe writes to msiexec's own output).
LAST_MSIEXEC_OUTPUT = [b""]









def read(windows_path):
    with open(c_path(windows_path), "rb") as f:
        return f.read()


def mariadb(*args):
    return subprocess.run([MARIADB_SCRIPT, *args], capture_output=True, check=True,
                          text=True).stdout


def snapshots():
    out = mariadb("client", "infraestructura", "-N", "-B", "-e",
                  "SELECT COUNT(*) FROM auditorias_snapshot")
    return int(out.strip())


def msiexec(*args, log=None):
    """msiexec's exit status; the verbose log's text when `log` names one."""
    command = ["wine", "msiexec", *args]
    if log:
        command += ["/l*v", log]
    done = subprocess.run(command, capture_output=True)
    LAST_MSIEXEC_OUTPUT[0] = done.stdout + done.stderr
    # The installer's processes (the custom actions) end before the next step.
    subprocess.run(["wineserver", "-w"], check=False)
    text = ""
    if log and os.path.isfile(c_path(log)):
        raw = read(log)
        text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode(
            "utf-8", "replace")
    return done.returncode, text


def env_lines():
    return read(DATA + "\\.env").decode("utf-8").splitlines()


def registry_text():
    """The prefix's registry files, as Wine saves them once its server is
    down."""
    subprocess.run(["wineserver", "-w"], check=False)
    text = ""
    for name in ("system.reg", "user.reg", "userdef.reg"):
        path = os.path.join(os.environ["WINEPREFIX"], name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                text += f.read().decode("utf-8", "replace")
    return text


def msi_table(msi, table):
    """The rows of a package's table, by their first column (the rest as
    tab-separated text)."""
    out = subprocess.run(["msiinfo", "export", msi, table], capture_output=True,
                         check=True, text=True).stdout
    return dict(line.rstrip("\r").split("\t", 1) for line in out.splitlines()
                if "\t" in line)


def product_version(msi):
    return msi_table(msi, "Property")["ProductVersion"]


def exe_version(exe):
    import pefile
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    info = pe.VS_FIXEDFILEINFO[0]
    return (f"{info.FileVersionMS >> 16}.{info.FileVersionMS & 0xffff}."
            f"{info.FileVersionLS >> 16}")


def installed_versions():
    """DisplayVersion of each uninstall entry (Programs and Features) named
    Quilmor agent."""
    found = []
    for section in registry_text().split("\n["):
        header = section.split("\n", 1)[0]
        if ("\\\\Uninstall\\\\" in header and
                '"DisplayName"="Quilmor agent"' in section):
            for line in section.splitlines():
                if line.startswith('"DisplayVersion"='):
                    found.append(line.split("=", 1)[1].strip('"'))
    return sorted(found)


# The agent's events: Wine's ReportEventW keeps nothing (Wine has no event
# log to read back) but names each call on its debug channels: the type
# and the id on advapi's fixme line, the string on the eventlog channel.
EVENT_DEBUG = "fixme+advapi,trace+eventlog,warn+eventlog,err+eventlog"
EVENT_TYPES = {"information": 0x0004, "warning": 0x0002, "error": 0x0001}


def reported_events(stderr):
    """(type, id) of each ReportEventW call, and the strings reported."""
    calls, strings = [], []
    for line in stderr.decode("utf-8", "replace").splitlines():
        if "ReportEventW" in line and "stub" in line:
            fields = line.split("(", 1)[1].split(",")
            calls.append((int(fields[1], 16), int(fields[3], 16)))
        elif ":eventlog:" in line:
            strings.append(line.split(":eventlog:", 1)[1])
    return calls, strings


OUTPUTS = []


def run_installed(*flags, env=None):
    """A run of the installed exe; its output is kept for the check that no
    secret went out."""
    done = subprocess.run(["wine", PROGRAM + "\\quilmor-agent.exe", *flags],
                          capture_output=True, cwd=c_path(PROGRAM),
                          env={**os.environ, "WINEDEBUG": EVENT_DEBUG, **(env or {})})
    OUTPUTS.append(done.stdout + done.stderr)
    return done


def check_event(name, done, kind, event_id, words):
    calls, strings = reported_events(done.stderr)
    check(f"{name}: one event, {kind} {event_id}", calls, [(EVENT_TYPES[kind], event_id)])
    check(f"{name}: the event's reason", any(words in s for s in strings), True)


def reg_value(key, value):
    done = subprocess.run(["wine", "reg", "query", key, "/v", value], capture_output=True)
    raw = done.stdout
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode(
        "utf-8", "replace")
    for line in text.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 3 and parts[0] == value:
            return parts[1], parts[2]
    return None


def check_events(settings):
    """One event per run outcome, under the source the package registered."""
    source = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Quilmor agent"
    check("event source: the exe holds its messages", reg_value(source, "EventMessageFile"),
          ("REG_SZ", PROGRAM + "\\quilmor-agent.exe"))
    check("event source: types supported", reg_value(source, "TypesSupported"),
          ("REG_DWORD", "0x7"))
    wine_cannot("reading the Application log", "Wine 8's ReportEventW is a stub that keeps "
                "no event (ReadEventLogW is not implemented); the calls are read from its "
                "debug channels instead")
    before = snapshots()
    done = run_installed("--no-clean")
    check("stored run from Program Files: exit status", done.returncode, 0)
    check("stored run from Program Files: stored",
          "[\u2713] Auditor\u00eda guardada".encode() in done.stdout, True)
    check("one more snapshot in the database", snapshots(), before + 1)
    check_event("stored run", done, "information", 1, "en la base de datos (")
    unreachable = {"DB_HOST": "127.0.0.1", "DB_PORT": "1"}
    done = run_installed("--no-clean", env=unreachable)
    check("cached run: exit status", done.returncode, 0)
    check_event("cached run", done, "warning", 2, "no se pudo conectar a MariaDB")
    # The report kept nowhere. A file or anything else in the cache's place
    # is moved aside and the folder made anew, and Wine makes no links, so
    # the cache folder is frozen instead (the immutable attribute, which
    # root may set): nothing can be written into it, nor can it be moved.
    cache = c_path(DATA + "\\cache")
    subprocess.run(["chattr", "+i", cache], check=True)
    try:
        done = run_installed("--no-clean", env=unreachable)
        check("lost run: exit status", done.returncode, 3)
        check_event("lost run", done, "error", 3, "tampoco lo ha aceptado")
    finally:
        subprocess.run(["chattr", "-i", cache], check=True)
    done = run_installed("--install-settings", "DB_HOSTNAME=x")
    check("usage error: exit status", done.returncode, 2)
    check_event("usage error", done, "error", 5, "Argumentos no admitidos")
    for secret in (settings["DB_PASSWORD"], settings["DB_CUSTODY_KEY"]):
        check("no secret in the runs' output and debug channels",
              any(secret.encode() in output for output in OUTPUTS), False)
    wine_cannot("the not-elevated event (4)", "Wine's token is always elevated; the "
                "outcome and its reason are covered by the driver's tests")


# Values a quoting rule would change, one per setting the install step
# writes without reading (DB_CUSTODY_PUBLIC_KEY names a file it copies).
# "msiexec": typed on msiexec's command line. "package": Wine 8's msiexec
# drops every quote from its command line (Windows' takes "" inside a
# quoted value as one quote) and its launcher doubles a backslash before a
# closing quote, so these are set in a copy of the package's Property
# table instead; the custom actions read them the same way.
AWKWARD = (
    ("DB_PASSWORD", "Zq9\\", "msiexec"),            # a trailing backslash
    ("DB_USER", "a\\\\", "msiexec"),                # two of them
    ("DB_HOST", "spaces in the middle", "msiexec"),
    ("DB_SSL_CA", "contrase\u00f1a", "msiexec"),    # non-ASCII text
    ("DB_PORT", "%PATH%", "msiexec"),
    ("DB_CUSTODY_KEY", "[DB_HOST];[%PATH]", "msiexec"),  # brackets, semicolon
    ("DB_NAME", 'x" DB_HOST=evil', "package"),      # looks like another setting
    ("AUTO_CLEAN", 'a "b\\" c\\', "package"),       # quotes, spaces, backslashes
)


def with_properties(msi, properties, output):
    """A copy of a package with default values in its Property table."""
    shutil.copy(msi, output)
    for name, value in properties.items():
        assert "'" not in value
        subprocess.run(["msibuild", output, "-q",
                        f"INSERT INTO `Property` (`Property`, `Value`) VALUES ('{name}', '{value}')"],
                       check=True)
    return output


def check_awkward_values(old_msi, packages):
    print("[*] Awkward values as properties, read back from the .env")
    typed = {name: value for name, value, how in AWKWARD if how == "msiexec"}
    baked = {name: value for name, value, how in AWKWARD if how == "package"}
    awkward_msi = with_properties(old_msi, baked, os.path.join(
        os.path.dirname(old_msi), "awkward.msi"))
    awkward = "C:\\quilmor-msi\\awkward.msi"
    shutil.copy(awkward_msi, c_path(awkward))
    status, log = msiexec("/i", awkward, "/qn", *(f"{k}={v}" for k, v in typed.items()),
                          log="C:\\quilmor-msi\\awkward.log")
    check("awkward install exit status", status, 0)
    expected = [f"{name}={value}" for name, value, _ in AWKWARD]
    # In the order the package names them, each once, as typed.
    order = msi_table(old_msi, "Property")["QuilmorSettingNames"].split(";")
    expected.sort(key=lambda line: order.index(line.split("=", 1)[0]))
    check("every awkward value is its own .env line, exactly", env_lines(), expected)
    hex_password = typed["DB_PASSWORD"].encode().hex()
    check("the password's hex form is in no log line but Wine's property dump",
          [line for line in log.splitlines()
           if hex_password in line and not line.startswith("Property(")], [])

    print("[*] An upgrade over that .env changes one value and names another twice")
    # msiexec keeps the last of a property given twice, as Windows Installer does.
    status, log = msiexec("/i", packages["mid"], "/qn", "DB_PASSWORD=nuevo\\",
                          "DB_USER=primero", "DB_USER=segundo",
                          log="C:\\quilmor-msi\\awkward-upgrade.log")
    check("awkward upgrade exit status", status, 0)
    check("the installer kept the last DB_USER", "Property(S): DB_USER = segundo" in log, True)
    upgraded = [{"DB_PASSWORD": "DB_PASSWORD=nuevo\\", "DB_USER": "DB_USER=segundo"}.get(
        line.split("=", 1)[0], line) for line in expected]
    check("the changed lines replaced in place, every other line kept", env_lines(), upgraded)

    print("[*] A value the .env cannot hold is refused and the .env stays")
    env_before = read(DATA + "\\.env")
    status, _ = msiexec("/i", packages["new"], "/qn", "DB_PASSWORD= leading blank")
    check("refused value: the install fails (Wine's 1627, of which Linux sees the low byte)",
          status, ERROR_FUNCTION_FAILED_SEEN)
    check("refused value: the exe's reason reaches the installer's output",
          "[X] El valor de DB_PASSWORD no cabe en una l\u00ednea de .env".encode()
          in LAST_MSIEXEC_OUTPUT[0], True)
    check("refused value: the .env is byte for byte as it was", read(DATA + "\\.env"),
          env_before)

    # Whatever is still installed goes, with the data folder.
    for name in ("new", "mid"):
        msiexec("/x", packages[name], "/qn", "PURGE=1")
    shutil.rmtree(c_path(DATA), ignore_errors=True)


def main():
    agent, old_msi, mid_msi, new_msi = sys.argv[1:5]
    packages = {}
    for name, msi in (("old", old_msi), ("mid", mid_msi), ("new", new_msi)):
        packages[name] = f"C:\\quilmor-msi\\{os.path.basename(msi)}"
        os.makedirs(c_path("C:\\quilmor-msi"), exist_ok=True)
        shutil.copy(msi, c_path(packages[name]))
    versions = {name: product_version(msi) for name, msi in
                (("old", old_msi), ("mid", mid_msi), ("new", new_msi))}
    check("the oldest package has the exe's version", versions["old"], exe_version(agent))
    for folder in (PROGRAM, DATA):
        shutil.rmtree(c_path(folder), ignore_errors=True)

    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    settings["DB_CUSTODY_KEY"] = "clave-de-prueba-msi"
    settings["AUTO_CLEAN"] = "0"
    secrets = (settings["DB_PASSWORD"], settings["DB_CUSTODY_KEY"])

    print("[*] msiexec /i (the oldest package) with the settings as properties")
    status, log = msiexec("/i", packages["old"], "/qn",
                          *(f"{k}={v}" for k, v in settings.items()),
                          log="C:\\quilmor-msi\\install.log")
    check("install exit status", status, 0)
    check("the exe is in Program Files",
          filecmp.cmp(c_path(PROGRAM + "\\quilmor-agent.exe"), agent, shallow=False), True)
    check("the .env holds the properties",
          sorted(env_lines()), sorted(f"{k}={v}" for k, v in settings.items()))
    for folder in ("logs", "cache"):
        check(f"{DATA}\\{folder} created", os.path.isdir(c_path(f"{DATA}\\{folder}")), True)
    wine_cannot("the .env's ACL", "Wine keeps no security descriptor given at creation "
                "(see the contract suites' list); the folder is created private as by "
                "the agent's run")
    check("the task is registered", os.path.isfile(c_path(TASK_FILE)), True)
    check("the install log was written", bool(log), True)
    hidden = msi_table(old_msi, "Property").get("MsiHiddenProperties", "")
    check("the package hides DB_PASSWORD, DB_CUSTODY_KEY and their hex form from the log",
          sorted(hidden.split(";")), ["DB_CUSTODY_KEY", "DB_PASSWORD", "QuilmorSettingsHex"])
    actions = msi_table(old_msi, "CustomAction")
    check("the settings are read by a DLL from the Binary table (type 1)",
          int(actions["EncodeSettings"].split("\t")[0]) & 0x3F, 1)
    check("the exe gets them as hex digits only",
          actions["WriteSettings"].split("\t")[2],
          "--install-settings-hex [QuilmorSettingsHex]")
    action_type = int(msi_table(old_msi, "CustomAction")["WriteSettings"].split("\t")[0])
    check("the settings action's command line is hidden (msidbCustomActionTypeHideTarget)",
          bool(action_type & 0x2000), True)
    for secret in (*secrets, *(secret.encode().hex() for secret in secrets)):
        check("no secret, nor its hex form, in the install log but Wine's property dump",
              [line for line in log.splitlines()
               if secret in line and not line.startswith("Property(")], [])
    wine_cannot("hidden properties", "Wine 8's msi writes every property with its value "
                "at the end of the log (\"Property(S): DB_PASSWORD = ...\"), ignoring "
                "MsiHiddenProperties, which Windows Installer honours; the package's "
                "MsiHiddenProperties and the action's hidden target were checked above")
    registry = registry_text()
    check("the product is registered", installed_versions(), [versions["old"]])
    for secret in secrets:
        check("no secret in the registry", secret in registry, False)

    print("[*] The installed exe from Program Files, with the .env the package wrote")
    check_events(settings)
    # Something in the cache and the run log, which the upgrades must keep.
    with open(c_path(DATA + "\\cache\\keep.txt"), "w") as f:
        f.write("cache\n")
    agent_log = read(DATA + "\\logs\\agent.log")

    print("[*] Upgrade to the middle package with one property")
    status, _ = msiexec("/i", packages["mid"], "/qn", "AUTO_CLEAN=1")
    check("upgrade exit status", status, 0)
    expected = sorted(f"{k}={'1' if k == 'AUTO_CLEAN' else v}" for k, v in settings.items())
    check("only AUTO_CLEAN's line changed", sorted(env_lines()), expected)
    check("the cache is kept", os.path.isfile(c_path(DATA + "\\cache\\keep.txt")), True)
    check("the run log is kept", read(DATA + "\\logs\\agent.log").startswith(agent_log), True)
    check("the task is still registered", os.path.isfile(c_path(TASK_FILE)), True)
    check("the middle product replaced the oldest", installed_versions(), [versions["mid"]])

    print("[*] Upgrade to the newest package without properties")
    env_before = read(DATA + "\\.env")
    status, _ = msiexec("/i", packages["new"], "/qn")
    check("second upgrade exit status", status, 0)
    check("the .env is kept byte for byte", read(DATA + "\\.env"), env_before)
    check("the cache is kept", os.path.isfile(c_path(DATA + "\\cache\\keep.txt")), True)
    check("the exe is in Program Files",
          filecmp.cmp(c_path(PROGRAM + "\\quilmor-agent.exe"), agent, shallow=False), True)
    check("only the newest product is registered", installed_versions(),
          [versions["new"]])

    print("[*] The oldest package over the newest")
    status, _ = msiexec("/i", packages["old"], "/qn")
    check("downgrade refused (1603, of which Linux sees the low byte)", status,
          ERROR_INSTALL_FAILURE_SEEN)
    check("the newest product stays", installed_versions(), [versions["new"]])
    check("the .env is untouched by the refused downgrade", read(DATA + "\\.env"),
          env_before)

    print("[*] msiexec /x")
    status, _ = msiexec("/x", packages["new"], "/qn")
    check("uninstall exit status", status, 0)
    check("the program folder is gone", os.path.exists(c_path(PROGRAM)), False)
    check("the task is gone", os.path.exists(c_path(TASK_FILE)), False)
    check("the .env is kept", os.path.isfile(c_path(DATA + "\\.env")), True)
    check("the cache is kept", os.path.isfile(c_path(DATA + "\\cache\\keep.txt")), True)
    check("the run log is kept", os.path.isfile(c_path(DATA + "\\logs\\agent.log")), True)
    check("no product is registered", installed_versions(), [])

    print("[*] msiexec /i then /x PURGE=1")
    status, _ = msiexec("/i", packages["new"], "/qn")
    check("reinstall exit status", status, 0)
    status, _ = msiexec("/x", packages["new"], "/qn", "PURGE=1")
    check("uninstall with PURGE=1 exit status", status, 0)
    check("the data folder is gone", os.path.exists(c_path(DATA)), False)

    check_awkward_values(old_msi, packages)
    return finish("msi proof")


if __name__ == "__main__":
    sys.exit(main())
