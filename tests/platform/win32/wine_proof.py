#!/usr/bin/env python3
"""The Windows agent under Wine, checked against Wine's own tools.

Runs quilmor-agent.exe in the Wine prefix named by WINEPREFIX (made by
scripts/wine-test), once with --json and once for the summary, and compares
the report with what `wine wmic` and `wine reg query` print for the same
machine. Registry values added with `wine reg add` first must reach the
report through their collectors, and a stand-in manage-bde.exe in the
system folder answers the agent like an encrypted C: would; its recovery
password must never show. A last run stores the report in the
private MariaDB of scripts/mariadb (QUILMOR_MARIADB_DIR names its state),
after runs whose login or statement trickles must have ended at their limit.
"""
import datetime
import json
import os
import socket
import subprocess
import sys
import threading
import time

MARIADB_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "..", "scripts", "mariadb")

failures = []


def wine(*args, check=True):
    done = subprocess.run(["wine", *args], capture_output=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"wine {' '.join(args)}: exit {done.returncode}: "
                           f"{decode(done.stderr)}")
    return done


def decode(data):
    """wmic and reg write UTF-16 when redirected; the agent writes UTF-8."""
    if data.startswith(b"\xff\xfe") or (len(data) > 1 and data[1:2] == b"\x00"):
        return data.decode("utf-16")
    return data.decode("utf-8", "replace")


def wmic(wmi_class, properties):
    """Rows of `wmic path CLASS get A,B` as dicts, columns cut at the header.

    Wine's wmic now and then ends with 255 and no message while its WMI
    service starts; the question is asked up to three times before the
    proof fails on it."""
    args = ("wmic", "path", wmi_class, "get", ",".join(properties))
    for _ in range(3):
        done = wine(*args, check=False)
        if done.returncode != 255 or done.stderr.strip():
            break
        time.sleep(1)
    if done.returncode != 0:
        raise RuntimeError(f"wine {' '.join(args)}: exit {done.returncode}: "
                           f"{decode(done.stderr)}")
    text = decode(done.stdout)
    lines = [line.rstrip("\r") for line in text.split("\n") if line.strip()]
    if not lines:
        return []
    header = lines[0]
    # Columns are keyed by the names asked for; wmic may spell them in
    # another letter case (DeviceId).
    asked = {p.lower(): p for p in properties}
    starts = []
    for name in header.split():
        start = header.index(name, starts[-1][1] + 1 if starts else 0)
        starts.append((asked.get(name.lower(), name), start))
    rows = []
    for line in lines[1:]:
        row = {}
        for i, (name, start) in enumerate(starts):
            end = starts[i + 1][1] if i + 1 < len(starts) else len(line)
            row[name] = line[start:end].strip()
        rows.append(row)
    return rows


def wmic_columns(wmi_class, properties):
    """Like wmic() for tables of short values: Wine's wmic pads every column
    to the longest value of the table, not counting the header names, so
    short values run the names together; one property per call avoids it."""
    columns = [[row[p] for row in wmic(wmi_class, [p])] for p in properties]
    return [dict(zip(properties, values)) for values in zip(*columns)]


def wmic_list(text):
    """An array as wmic prints it: {"a", "b"}."""
    text = text.strip()
    if not (text.startswith("{") and text.endswith("}")):
        return [text] if text else []
    return [item.strip().strip('"') for item in text[1:-1].split(",") if item.strip()]


def reg_query(key, value):
    """(type, data text) of one value, as `reg query` prints it, or None."""
    done = wine("reg", "query", key, "/v", value, check=False)
    if done.returncode != 0:
        return None
    for line in decode(done.stdout).splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[0] == value:
            return parts[1], parts[2] if len(parts) > 2 else ""
    return None


def reg_add(key, value, kind, data):
    wine("reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f")


def check(name, actual, expected):
    if actual == expected:
        shown = repr(actual)
        print(f"[ok] {name}: {shown if len(shown) <= 120 else shown[:117] + '...'}")
        return
    message = f"{name}: report has {actual!r}, Wine says {expected!r}"
    print(f"[FAIL] {message}")
    failures.append(message)


def run_agent(agent, *flags):
    done = subprocess.run(["wine", agent, *flags], capture_output=True)
    return done.returncode, done.stdout, done.stderr


def rfc3339(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%S+00:00")


# What the stand-in manage-bde.exe answers (fake_tool.cc's canned answer):
# status and protector listing in one text, as an English Windows prints them.
RECOVERY_ID = "{8D1C0C1E-5A6B-4C3D-9E8F-0A1B2C3D4E5F}"
RECOVERY_PASSWORD = "123456-234567-345678-456789-567890-678901-789012-890123"
MANAGE_BDE_OUTPUT = f"""BitLocker Drive Encryption: Configuration Tool version 10.0.19041
Copyright (C) 2013 Microsoft Corporation. All rights reserved.

Volume C: []
[OS Volume]

    Size:                 76.60 GB
    BitLocker Version:    2.0
    Conversion Status:    Used Space Only Encrypted
    Percentage Encrypted: 100.0%
    Encryption Method:    XTS-AES 128
    Protection Status:    Protection On
    Lock Status:          Unlocked
    Key Protectors:
        TPM
        Numerical Password

    Numerical Password:
      ID: {RECOVERY_ID}
      Password:
        {RECOVERY_PASSWORD}
""".replace("\n", "\r\n")


def install_manage_bde(fake_tool):
    """The stand-in goes where Windows keeps the real one: the system folder,
    the only place besides PATH that the agent looks."""
    system32 = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")
    with open(fake_tool, "rb") as source, \
            open(os.path.join(system32, "manage-bde.exe"), "wb") as target:
        target.write(source.read())
    with open(os.path.join(system32, "manage-bde.out"), "wb") as canned:
        canned.write(MANAGE_BDE_OUTPUT.encode("ascii"))


def seed_registry():
    """Values the collectors must carry into the report."""
    current = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
    reg_add(current, "UBR", "REG_DWORD", "4567")
    reg_add(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuilmorProofP2P",
            "DisplayName", "REG_SZ", "uTorrent Prueba")
    reg_add(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuilmorProofP2P",
            "Publisher", "REG_SZ", "Quilmor Proof")
    reg_add(r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuilmorProofKms",
            "DisplayName", "REG_SZ", "Herramienta Prueba")
    reg_add(r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuilmorProofKms",
            "Publisher", "REG_SZ", "KMSpico Team")
    reg_add(r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run", "QuilmorProof",
            "REG_SZ", r"C:\Proof\proof.exe --tray")
    reg_add(r"HKLM\SYSTEM\CurrentControlSet\Control\SecureBoot\State",
            "UEFISecureBootEnabled", "REG_DWORD", "1")
    reg_add(r"HKLM\SYSTEM\CurrentControlSet\Services\TPM\WMI",
            "SpecVersion", "REG_SZ", "2.0")
    reg_add(r"HKLM\SYSTEM\CurrentControlSet\Control\BitLockerStatus",
            "BootStatus", "REG_DWORD", "1")


def check_identity_and_os(report):
    product = wmic("Win32_ComputerSystemProduct", ["UUID", "Vendor", "Name"])[0]
    computer = wmic("Win32_ComputerSystem", ["Manufacturer", "Model"])[0]
    check("system.uuid", report["system"]["uuid"], product["UUID"])
    check("system.manufacturer", report["system"]["manufacturer"],
          computer["Manufacturer"] or product["Vendor"])
    check("system.model", report["system"]["model"], computer["Model"] or product["Name"])

    current = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
    check("os.name", report["os"]["name"], reg_query(current, "ProductName")[1])
    check("os.build", report["os"]["build"], reg_query(current, "CurrentBuild")[1])
    check("os.ubr", report["os"]["ubr"], int(reg_query(current, "UBR")[1], 16))
    install = int(reg_query(current, "InstallDate")[1], 16)
    check("os.install_date", report["os"]["install_date"], rfc3339(install))


def cim_date(text):
    """A CIM date-time as the collectors write it: 20230412... -> 2023-04-12."""
    return f"{text[0:4]}-{text[4:6]}-{text[6:8]}" if len(text) >= 8 else text


def check_hardware(report):
    # Wine 8's Win32_Processor has no SocketDesignation and its
    # Win32_DiskDrive no Status: wmic refuses a query naming them, while the
    # agent's query is answered with the property missing from the rows, so
    # the report holds the fallbacks ("Unknown", "Healthy").
    cpus = wmic("Win32_Processor", ["Name", "Manufacturer", "NumberOfCores",
                                    "NumberOfLogicalProcessors", "MaxClockSpeed"])
    cpu = report["cpu"]
    check("cpu.name", cpu["name"], cpus[0]["Name"])
    check("cpu.manufacturer", cpu["manufacturer"], cpus[0]["Manufacturer"])
    check("cpu.socket (no SocketDesignation in Wine)", cpu["socket"], "Unknown")
    check("cpu.cores_physical", cpu["cores_physical"], int(cpus[0]["NumberOfCores"]))
    check("cpu.threads_logical", cpu["threads_logical"],
          int(cpus[0]["NumberOfLogicalProcessors"]))
    check("cpu.base_clock_mhz", cpu["base_clock_mhz"], int(cpus[0]["MaxClockSpeed"]))

    board = wmic("Win32_BaseBoard", ["Manufacturer", "Product"])[0]
    bios = wmic("Win32_BIOS", ["SMBIOSBIOSVersion", "ReleaseDate"])[0]
    check("motherboard board and firmware",
          [report["motherboard"][k] for k in
           ("manufacturer", "product", "bios_version", "bios_date")],
          [board["Manufacturer"], board["Product"], bios["SMBIOSBIOSVersion"],
           cim_date(bios["ReleaseDate"])])

    modules = wmic("Win32_PhysicalMemory", ["Capacity"])
    check("memory.modules capacities",
          [m["capacity_bytes"] for m in report["memory"]["modules"]],
          [int(m["Capacity"]) for m in modules])
    # Both come from GlobalMemoryStatusEx: the agent's call and Wine's WMI.
    total = wmic("Win32_ComputerSystem", ["TotalPhysicalMemory"])[0]["TotalPhysicalMemory"]
    check("memory.total_capacity_bytes", report["memory"]["total_capacity_bytes"], int(total))

    disks = wmic("Win32_DiskDrive", ["Index", "Model", "SerialNumber", "Size"])
    check("storage.physical_drives",
          [(d["index"], d["model"], d["serial_number"], d["size_bytes"])
           for d in report["storage"]["physical_drives"]],
          [(int(d["Index"] or 0), d["Model"], d["SerialNumber"], int(d["Size"] or 0))
           for d in disks])
    check("storage.physical_drives health (no Status in Wine)",
          {d["smart_health"] for d in report["storage"]["physical_drives"]}, {"Healthy"})

    # Wine's volumes are its drive letters: each dosdevices link to a folder
    # is a fixed volume whose size is that of the file system holding it.
    # Wine's Win32_LogicalDisk leaves out a drive whose device it cannot
    # read (Z:, the root file system) and reports a Size of its own, so it
    # is asked only for the file system name; Wine's total free bytes are
    # the caller's available bytes, so free space is not compared.
    dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
    drives = []
    for name in sorted(os.listdir(dosdevices)):
        target = os.path.join(dosdevices, name)
        if len(name) == 2 and name[1] == ":" and os.path.isdir(target):
            stats = os.statvfs(target)
            drives.append((name.upper(), stats.f_blocks * stats.f_frsize))
    volumes = report["storage"]["logical_volumes"]
    check("storage.logical_volumes letters and sizes",
          sorted((v["letter"], v["total_bytes"]) for v in volumes), drives)
    file_systems = {d["DeviceID"]: d["FileSystem"]
                    for d in wmic_columns("Win32_LogicalDisk",
                                          ["DeviceID", "DriveType", "FileSystem"])
                    if d["DriveType"] == "3"}
    check("storage.logical_volumes file systems",
          {v["letter"]: v["filesystem"] for v in volumes if v["letter"] in file_systems},
          file_systems)

    video = wmic("Win32_VideoController", ["Name", "DriverVersion", "DriverDate",
                                           "AdapterRAM"])
    check("gpu names, drivers and memory",
          [(g["name"], g["driver_version"], g["driver_date"], g["vram_bytes"])
           for g in report["gpu"]],
          [(v["Name"], v["DriverVersion"], cim_date(v["DriverDate"]),
            int(v["AdapterRAM"] or 0)) for v in video])

    adapters = wmic("Win32_NetworkAdapterConfiguration",
                    ["IPEnabled", "Description", "MACAddress", "IPAddress"])
    # wmic prints a true boolean as -1 and an array as {"a", "b"}.
    enabled = [a for a in adapters if a["IPEnabled"].upper() in ("TRUE", "-1")]
    check("network adapters and addresses",
          [(a["description"], a["mac_address"], a["ip_addresses"])
           for a in report["network"]],
          [(a["Description"], a["MACAddress"] or "00:00:00:00:00:00",
            wmic_list(a["IPAddress"])) for a in enabled])


def check_seeded_values(report):
    software = [(s["name"], s["risk_category"], s["registry_origin"])
                for s in report["installed_software"]]
    check("installed_software has the P2P entry",
          ("uTorrent Prueba", "MINERIA_P2P", "HKLM_64") in software, True)
    # The publisher alone names the activator.
    check("installed_software has the activator entry",
          ("Herramienta Prueba", "ACTIVADOR_PIRATA", "HKCU") in software, True)
    startup = [(a["name"], a["command"], a["location"]) for a in report["startup_apps"]]
    check("startup_apps has the Run value",
          ("QuilmorProof", r"C:\Proof\proof.exe --tray", "HKCU_Run") in startup, True)
    check("motherboard.boot_mode", report["motherboard"]["boot_mode"], "UEFI")
    check("motherboard.secure_boot_enabled", report["motherboard"]["secure_boot_enabled"],
          True)
    check("motherboard.tpm from the service key",
          report["motherboard"]["tpm"], {"present": True, "spec_version": "2.0",
                                         "enabled": True})
    # BootStatus 1 starts from "XTS-AES (BitLocker Activo)"; manage-bde's
    # status report then names the method.
    check("security.bitlocker_enabled", report["security"]["bitlocker_enabled"], True)
    check("security.bitlocker_method", report["security"]["bitlocker_method"],
          "XTS-AES 128")
    check("security.bitlocker_encryption_pct",
          report["security"]["bitlocker_encryption_pct"], 100.0)
    check("security.bitlocker_recovery_key_id",
          report["security"]["bitlocker_recovery_key_id"], RECOVERY_ID)
    check("security.bitlocker_recovery_key", report["security"]["bitlocker_recovery_key"],
          None)


def check_summary_run(agent):
    status, out, err = run_agent(agent, "--no-clean")
    check_no_secret("summary run", out, err)
    check("summary run exit status", status, 0)
    # A redirected handle gets UTF-8 bytes: the check mark and the accents.
    check("summary output holds \u2713 as UTF-8", "[\u2713]".encode() in out, True)
    check("summary output holds accents as UTF-8", "AUDITOR\u00cdA".encode() in out, True)
    try:
        out.decode("utf-8")
        valid = True
    except UnicodeDecodeError:
        valid = False
    check("summary output is valid UTF-8", valid, True)
    # On a terminal Wine gives the agent a console: the text goes through
    # WriteConsoleW, and Wine's console writes it to the terminal as UTF-8.
    on_console = subprocess.run(["script", "-qec", f"wine '{agent}' --dry-run --no-clean",
                                 "/dev/null"], capture_output=True, stdin=subprocess.DEVNULL)
    check("console run exit status", on_console.returncode, 0)
    check("console shows \u2713 and accents",
          "[\u2713]".encode() in on_console.stdout and
          "AUDITOR\u00cdA".encode() in on_console.stdout, True)
    # The custody line names the protector, never the password.
    check("summary run prints the custody line",
          f"Clave de Recuperaci\u00f3n custodiada (ID: {RECOVERY_ID}).".encode() in out,
          True)
    # No database settings: the report goes to the local cache file.
    check("offline path announced on standard error",
          "Configuraci\u00f3n incompleta".encode() in err, True)


def mariadb(*args):
    return subprocess.run([MARIADB_SCRIPT, *args], capture_output=True, check=True,
                          text=True).stdout


def sql(query):
    # --raw: values as stored (batch mode would escape the backslashes of
    # Windows paths inside a payload).
    rows = mariadb("client", "infraestructura", "-N", "-B", "--raw", "-e", query)
    return [line.split("\t") for line in rows.splitlines()]


def comparable(report):
    """A report without what differs from one run to the next."""
    report = json.loads(json.dumps(report))
    del report["timestamp_utc"]
    del report["system"]["uptime_seconds"]
    del report["memory"]["free_bytes"]
    del report["memory"]["usage_percentage"]
    for volume in report["storage"]["logical_volumes"]:
        del volume["free_bytes"]
        del volume["free_percentage"]
    return report


def check_database_run(agent, report):
    """The exe stores the run in the private MariaDB over TLS: the snapshot
    holds the same report, and the rows hold its fields."""
    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    settings["DB_CUSTODY_KEY"] = "clave-de-prueba-wine"
    before = int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0])
    # Reports cached by the earlier offline runs go in first, then this run's.
    cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "Quilmor",
                         "cache")
    def pending():
        if not os.path.isdir(cache):
            return []
        return sorted(n for n in os.listdir(cache)
                      if n.startswith("audit_") and n.endswith(".json"))
    cached = pending()
    done = subprocess.run(["wine", agent, "--no-clean"], capture_output=True,
                          env={**os.environ, **settings})
    check("database run exit status", done.returncode, 0)
    check_no_secret("database run", done.stdout, done.stderr)
    check("database run stored the report",
          "[\u2713] Auditor\u00eda guardada".encode() in done.stdout, True)
    check("the cached reports and this run's stored",
          int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0]),
          before + len(cached) + 1)
    check("cached reports sent and kept in cache\\sent", pending(), [])
    if cached:
        sent = sorted(os.listdir(os.path.join(cache, "sent")))
        check("cache\\sent holds the sent files", [n for n in cached if n in sent], cached)
    payload = json.loads(sql(
        "SELECT raw_payload FROM auditorias_snapshot ORDER BY id DESC LIMIT 1")[0][0])
    check("snapshot payload is the --json report", comparable(payload), comparable(report))
    machine = sql("SELECT hostname, marca, modelo FROM equipos WHERE uuid = '" +
                  report["system"]["uuid"] + "'")
    check("equipos row by UUID", machine,
          [[report["system"]["hostname"], report["system"]["manufacturer"],
            report["system"]["model"]]])
    system = sql("SELECT s.nombre, s.build, s.ubr FROM sistema_operativo s "
                 "ORDER BY s.id DESC LIMIT 1")
    check("sistema_operativo row", system,
          [[report["os"]["name"], report["os"]["build"], str(report["os"]["ubr"])]])
    # The comparison runs in the server, so the password is never printed here.
    custody = sql("SELECT bitlocker_protector_id, bitlocker_has_recovery_key, "
                  "CAST(AES_DECRYPT(UNHEX(bitlocker_clave_recuperacion_cifrada), '" +
                  settings["DB_CUSTODY_KEY"] + "') AS CHAR) = '" + RECOVERY_PASSWORD +
                  "' FROM seguridad_endpoint ORDER BY id DESC LIMIT 1")
    check("seguridad_endpoint holds the key encrypted", custody, [[RECOVERY_ID, "1", "1"]])
    alerts = sql("SELECT DISTINCT a.tipo_alerta FROM alertas_infraestructura a "
                 "JOIN equipos e ON e.id = a.equipo_id WHERE e.uuid = '" +
                 report["system"]["uuid"] + "' AND a.tipo_alerta IN "
                 "('MINERIA_P2P', 'ACTIVADOR_PIRATA', 'BITLOCKER_DESACTIVADO') "
                 "ORDER BY a.tipo_alerta")
    check("software alerts raised, no BitLocker alert", alerts,
          [["ACTIVADOR_PIRATA"], ["MINERIA_P2P"]])
    check_hardware_rows(report)


TRICKLE_PAUSE = 0.3  # seconds between two bytes of a trickle
CLIENT_SSL = 0x0800  # capability flag of the greeting: the server offers TLS


class Trickler:
    """A loopback server that answers the agent a byte at a time, each byte
    far within the client's time-out for one read.

    "greeting": a greeting that never ends, one byte every 0.3 s.
    "handshake": forwards to `server_port`, and after the greeting trickles
    the server's bytes: the TLS handshake (SChannel's) never ends.
    "statement": forwards a plain session (the greeting's TLS flag cleared,
    so that the packets can be read) and trickles the server's bytes after
    its first OK, which ends the login: the statements' answers trickle.
    """

    def __init__(self, mode, server_port=None):
        self.mode, self.server_port = mode, server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.stopping = True
        self.listener.close()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _trickle(self, client, data):
        for i in range(len(data)):
            if self.stopping:
                return
            client.sendall(data[i:i + 1])
            time.sleep(TRICKLE_PAUSE)

    def _serve(self, client):
        try:
            if self.mode == "greeting":
                start = b"\xff\xff\x00\x00\x0a"
                self._trickle(client, start)
                while not self.stopping:
                    self._trickle(client, b"5")
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            prepared = threading.Event()
            threading.Thread(target=self._forward, args=(client, server, prepared),
                             daemon=True).start()
            self._answer(client, server, prepared)
        except OSError:
            pass
        finally:
            client.close()

    @staticmethod
    def _forward(client, server, prepared):
        """Passes the client's packets on, and marks its first prepared
        statement (COM_STMT_PREPARE): the agent's data statements are
        prepared, its checks after the login are plain queries."""
        pending = b""
        try:
            while data := client.recv(65536):
                server.sendall(data)
                pending += data
                while len(pending) >= 5:
                    size = 4 + int.from_bytes(pending[:3], "little")
                    if len(pending) < size:
                        break
                    if pending[4] == 0x16:
                        prepared.set()
                    pending = pending[size:]
        except OSError:
            pass
        server.close()

    def _answer(self, client, server, prepared):
        pending = b""
        greeted = trickling = False
        while not self.stopping:
            if trickling and pending:
                self._trickle(client, pending[:1])
                pending = pending[1:]
                continue
            data = server.recv(65536)
            if not data:
                return
            pending += data
            while not trickling and len(pending) >= 4:
                size = 4 + int.from_bytes(pending[:3], "little")
                if len(pending) < size:
                    break
                packet, pending = bytearray(pending[:size]), pending[size:]
                if not greeted:
                    greeted = True
                    if self.mode == "statement":
                        # Protocol 10: version text, thread id, 8 bytes of
                        # scramble, a filler, then the capability flags.
                        flags = packet.index(0, 5) + 1 + 4 + 8 + 1
                        packet[flags + 1] &= ~(CLIENT_SSL >> 8) & 0xFF
                    trickling = self.mode == "handshake"
                elif prepared.is_set():
                    # What answers the first data statement, and all after
                    # it, trickles (the checks after the login pass).
                    trickling = True
                client.sendall(packet)


def check_trickling_database(agent):
    """A login that trickles (its greeting, or the TLS handshake through
    SChannel) and a statement whose answer trickles end at their limit, and
    the run caches its report and ends with status 0."""
    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    settings["DB_CUSTODY_KEY"] = "clave-de-prueba-wine"
    settings["QUILMOR_WAIT_LIMIT_SECONDS"] = "2"
    server_port = int(settings["DB_PORT"])
    login = "el inicio de sesi\u00f3n no termin\u00f3 dentro del tiempo l\u00edmite (2 s)"
    statement = "la sentencia no termin\u00f3 dentro del tiempo l\u00edmite (2 s)"
    # Reports cached by earlier runs are sent first, so the first statement
    # to trickle may be one of theirs; the run's own store then fails on the
    # connection the deadline cut.
    cases = [
        ("greeting", ["[!] No se pudo conectar a MariaDB: " + login]),
        ("handshake", ["[!] No se pudo conectar a MariaDB: " + login]),
        ("statement", [statement, "[X] Error al insertar datos en MariaDB: "]),
    ]
    for mode, said in cases:
        before = int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0])
        trickler = Trickler(mode, server_port)
        name = f"trickling {mode}"
        try:
            # Only a guard against a hang: every limit is 2 s.
            done = subprocess.run(["wine", agent, "--no-clean"], capture_output=True,
                                  timeout=120, env={**os.environ, **settings,
                                                    "DB_HOST": "127.0.0.1",
                                                    "DB_PORT": str(trickler.port)})
        except subprocess.TimeoutExpired:
            check(f"{name}: the run ends", "still running after 120 s", "ended")
            continue
        finally:
            trickler.close()
        check(f"{name}: exit status", done.returncode, 0)
        check(f"{name}: the limit named on standard error",
              all(text.encode() in done.stderr for text in said), True)
        check(f"{name}: the report is cached",
              "[+] Telemetr\u00eda guardada en cach\u00e9 local".encode() in done.stdout, True)
        check(f"{name}: nothing stored",
              int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0]), before)


def windows_path(path):
    """A Linux path as the exe under Wine names it (Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check_tls_verification(agent):
    """DB_SSL_CA under Wine: the authority that signed the server's
    certificate connects, one that signed nothing of it is refused and the
    run goes to the cache (sent again by the next verified run)."""
    state = os.environ["QUILMOR_MARIADB_DIR"]
    where = dict(line.split("=", 1) for line in
                 open(os.path.join(state, "connection.env")).read().splitlines()
                 if "=" in line)
    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    settings["DB_CUSTODY_KEY"] = "clave-de-prueba-wine"
    # The certificate names localhost and 127.0.0.1. Wine matches the server
    # name against its DNS names only (CERT_E_CN_NO_MATCH for the address),
    # so these runs name the server as localhost.
    settings["DB_HOST"] = "localhost"

    def run(ca):
        done = subprocess.run(["wine", agent, "--no-clean"], capture_output=True,
                              env={**os.environ, **settings,
                                   "DB_SSL_CA": windows_path(ca)})
        check_no_secret("DB_SSL_CA run", done.stdout, done.stderr)
        return done

    before = int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0])
    wrong = run(where["QUILMOR_MARIADB_OTHER_CA"])
    check("DB_SSL_CA of another authority: exit status", wrong.returncode, 0)
    check("DB_SSL_CA of another authority: refused as a TLS error",
          b"TLS/SSL error" in wrong.stderr, True)
    check("DB_SSL_CA of another authority: the report is cached",
          "[+] Telemetr\u00eda guardada en cach\u00e9 local".encode() in wrong.stdout, True)
    check("DB_SSL_CA of another authority: nothing stored",
          int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0]), before)
    right = run(where["QUILMOR_MARIADB_CA"])
    check("DB_SSL_CA of the server's authority: exit status", right.returncode, 0)
    check("DB_SSL_CA of the server's authority: stored",
          "[\u2713] Auditor\u00eda guardada".encode() in right.stdout, True)
    check("DB_SSL_CA of the server's authority: the refused run's report sent too",
          int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0]), before + 2)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def check_sealed_custody_run(agent, report):
    """With DB_CUSTODY_PUBLIC_KEY the exe seals the recovery key with CNG,
    and only the private key opens what it stored; a key of 1024 bits is
    refused by the same decoding path, and the report is stored anyway."""
    import base64
    import tempfile
    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    # The keys sit where an administrator would leave them, outside the
    # agent's own folder: a file put into that folder by hand is not one the
    # agent made, and a run moves it aside unread.
    folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "CustodyKeys")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as keys:
        private = os.path.join(keys, "custody.key")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", private)
        small = os.path.join(keys, "small.key")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                "-out", small)
        for name, key in (("custody.pub.pem", private), ("small.pub.pem", small)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(openssl("pkey", "-in", key, "-pubout"))

        def sealed_run(public_key):
            before = int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0])
            done = subprocess.run(
                ["wine", agent, "--no-clean"], capture_output=True,
                env={**os.environ, **settings,
                     "DB_CUSTODY_PUBLIC_KEY": "C:\\CustodyKeys\\" + public_key})
            check_no_secret(f"sealed run ({public_key})", done.stdout, done.stderr)
            check(f"sealed run ({public_key}) stored the report",
                  int(sql("SELECT COUNT(*) FROM auditorias_snapshot")[0][0]), before + 1)
            row = sql("SELECT bitlocker_protector_id, bitlocker_has_recovery_key, "
                      "IFNULL(bitlocker_clave_recuperacion_sellada, 'NULL'), "
                      "bitlocker_clave_recuperacion_cifrada IS NULL "
                      "FROM seguridad_endpoint ORDER BY id DESC LIMIT 1")[0]
            err = decode(done.stderr)
            return err, row

        err, row = sealed_run("small.pub.pem")
        check("a 1024-bit public key is refused with the one warning",
              "tiene 1024 bits, menos de los 2048 necesarios" in err and err.count("\n") == 1,
              True)
        check("and the report is stored without a key", row, [RECOVERY_ID, "0", "NULL", "1"])

        err, row = sealed_run("custody.pub.pem")
        if "BCryptEncrypt failed: NTSTATUS 0xC0000002 (STATUS_NOT_IMPLEMENTED)" in err:
            # Wine 8's bcrypt.dll has RSA only with PKCS #1 v1.5 padding:
            # BCRYPT_PAD_OAEP answers STATUS_NOT_IMPLEMENTED in BCryptEncrypt
            # and BCryptDecrypt alike, so neither direction can be opened
            # here. What Wine does prove: the PEM decoding and the CNG import
            # above (the 1024-bit key), and that a key that cannot be sealed
            # costs the key, never the report.
            print("[wine] bcrypt.dll lacks RSA-OAEP (STATUS_NOT_IMPLEMENTED); "
                  "sealing proven on the simulated machine, not under Wine")
            check("unsealable key: one warning line",
                  err.startswith("[!] Custodia sellada: no se pudo sellar") and
                  err.count("\n") == 1, True)
            check("unsealable key: report stored without a key", row,
                  [RECOVERY_ID, "0", "NULL", "1"])
            return
        check("sealed run: no warning", err, "")
        check("sealed run: key flagged, AES column NULL", [row[0], row[1], row[3]],
              [RECOVERY_ID, "1", "1"])
        opened = None
        if row[2] != "NULL":
            opened = subprocess.run(
                ["openssl", "pkeyutl", "-decrypt", "-inkey", private,
                 "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256",
                 "-pkeyopt", "rsa_mgf1_md:sha256"],
                input=base64.b64decode(row[2]), capture_output=True).stdout
        # Compared here, never printed.
        check("openssl pkeyutl opens the sealed key to the captured one",
              opened == RECOVERY_PASSWORD.encode(), True)


def check_hardware_rows(report):
    """The newest snapshot's hardware rows hold the report's values."""
    newest = "(SELECT MAX(id) FROM auditorias_snapshot)"
    check("procesadores row",
          sql(f"SELECT nombre, cores_fisicos FROM procesadores WHERE auditoria_id = {newest}"),
          [[report["cpu"]["name"], str(report["cpu"]["cores_physical"])]])
    check("discos_fisicos rows",
          sql(f"SELECT modelo, capacidad_bytes FROM discos_fisicos "
              f"WHERE auditoria_id = {newest} ORDER BY id"),
          [[d["model"], str(d["size_bytes"])] for d in report["storage"]["physical_drives"]])
    check("particiones_logicas rows",
          sql(f"SELECT letra_unidad, total_bytes FROM particiones_logicas "
              f"WHERE auditoria_id = {newest} ORDER BY id"),
          [[v["letter"], str(v["total_bytes"])] for v in report["storage"]["logical_volumes"]])
    check("tarjetas_video rows",
          sql(f"SELECT nombre FROM tarjetas_video WHERE auditoria_id = {newest} ORDER BY id"),
          [[g["name"]] for g in report["gpu"]])
    check("adaptadores_red rows",
          sql(f"SELECT mac_address, ip_addresses FROM adaptadores_red "
              f"WHERE auditoria_id = {newest} ORDER BY id"),
          [[a["mac_address"], ", ".join(a["ip_addresses"])] for a in report["network"]])
    first_ip = (report["network"][0]["ip_addresses"][:1] or ["NULL"])[0] \
        if report["network"] else "NULL"
    check("ip_reporte", sql(f"SELECT ip_reporte FROM auditorias_snapshot WHERE id = {newest}"),
          [[first_ip]])


def check_cleanup_and_users(agent):
    """A prepared C:\\Windows\\Temp and C:\\$Recycle.Bin in the prefix: the
    cleanup removes what its rules select and leaves the rest. Local users
    are whatever Wine's WMI lists, with a user added by `net user` if Wine
    can add one."""
    drive = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    temp = os.path.join(drive, "windows", "temp", "quilmor-proof")
    recycled = os.path.join(drive, "$Recycle.Bin", "S-1-5-21-1-2-3-1001")
    now = datetime.datetime.now(datetime.timezone.utc).timestamp()
    files = {  # name -> (folder, size, age in seconds, expected to go)
        "old.log": (temp, 300, 3 * 3600, True),
        "young.log": (temp, 500, 600, False),
        "young.tmp": (temp, 700, 600, True),
        "future.log": (temp, 1100, -86400, False),
        "$Rproof.docx": (recycled, 1300, 0, True),
    }
    for name, (folder, size, age, _) in files.items():
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"q" * size)
        os.utime(path, (now - age, now - age))
    user_added = wine("net", "user", "quilmor_prueba", "Clave-123", "/add",
                      check=False).returncode == 0
    status, out, err = run_agent(agent, "--clean", "--json")
    check("cleanup run exit status", status, 0)
    text = out.decode("utf-8")
    report = json.loads(text[text.index("\n{") + 1:])
    for name, (folder, _, _, goes) in files.items():
        check(f"cleanup: {name} {'deleted' if goes else 'kept'}",
              os.path.exists(os.path.join(folder, name)), not goes)
    check("cleanup: emptied recycle-bin folder removed", os.path.exists(recycled), False)
    check("cleanup: $Recycle.Bin itself kept",
          os.path.isdir(os.path.join(drive, "$Recycle.Bin")), True)
    clean = report["clean_report"] or {}
    check("clean_report.modo_ejecucion", clean.get("modo_ejecucion"), "MANUAL_CLI")
    check("clean_report.papelera_bytes", clean.get("papelera_bytes"), 1300)
    check("clean_report.tmp_bytes counts the two temp files",
          clean.get("tmp_bytes", 0) >= 1000, True)
    check("hygiene.ultimo_limpiado_bytes", report["hygiene"]["ultimo_limpiado_bytes"],
          clean.get("bytes_liberados"))
    check("cleanup completion line",
          "[\u2713] Limpieza completada:".encode() in out, True)

    try:
        accounts = wmic("Win32_UserAccount", ["Name"])
    except RuntimeError:  # no such class in Wine's WMI
        accounts = []
    names = sorted(a["Name"] for a in accounts
                   if a["Name"] and not a["Name"].startswith(("DefaultAccount",
                                                              "WDAGUtilityAccount")))
    if not user_added:
        print("[info] wine net user /add is not supported; no user was added")
    if not accounts:
        print("[info] Wine's WMI lists no Win32_UserAccount instances")
    check("users: the accounts Wine's WMI lists",
          sorted(u["username"] for u in report["users"]), names)
    if user_added and accounts:
        check("users: the account added with net user",
              "quilmor_prueba" in [u["username"] for u in report["users"]], True)


def check_no_secret(name, *outputs):
    """The recovery password never reaches the console or the report."""
    leaked = any(RECOVERY_PASSWORD.encode() in o or RECOVERY_PASSWORD[:13].encode() in o
                 for o in outputs)
    check(f"{name}: recovery password not shown", leaked, False)


def check_command_line_and_log(agent):
    """--help and --version answer alone; the runs so far left a run log
    without secrets; the exe's version resource is the agent's version."""
    log = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "Quilmor",
                       "logs", "agent.log")
    with open(log, "rb") as f:
        logged = f.read()
    check("run log kept the runs", logged.count("=== inicio de ejecución".encode()) >= 3, True)
    settings = dict(line.split("=", 1) for line in mariadb("env").splitlines() if "=" in line)
    for name, secret in (("recovery password", RECOVERY_PASSWORD),
                         ("database password", settings["DB_PASSWORD"]),
                         ("custody key", "clave-de-prueba-wine")):
        check(f"run log holds no {name}", secret.encode() in logged, False)
    status, out, err = run_agent(agent, "--help")
    check("--help exit status", status, 0)
    check("--help prints the usage", decode(out).startswith("Uso: quilmor-agent"), True)
    with open(log, "rb") as f:
        check("--help leaves the run log alone", f.read(), logged)
    status, out, err = run_agent(agent, "--version")
    check("--version exit status", status, 0)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import exe_resources
    version = exe_resources.version_info(exe_resources.read_image(agent))[2]["FileVersion"]
    check("--version matches the exe's FileVersion", decode(out).strip(),
          f"quilmor-agent {version}")


def main():
    agent, fake_tool = sys.argv[1], sys.argv[2]
    seed_registry()
    install_manage_bde(fake_tool)
    status, out, err = run_agent(agent, "--json", "--no-clean")
    check_no_secret("--json run", out, err)
    check("--json run exit status", status, 0)
    text = out.decode("utf-8")
    report = json.loads(text[text.index("\n{") + 1:])
    check_identity_and_os(report)
    check_hardware(report)
    check_seeded_values(report)
    check_summary_run(agent)
    check_trickling_database(agent)
    check_database_run(agent, report)
    check_sealed_custody_run(agent, report)
    check_tls_verification(agent)
    check_cleanup_and_users(agent)
    check_command_line_and_log(agent)

    print(f"wine proof: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
