#!/usr/bin/env python3
"""deploy/ under Wine, as far as Wine goes.

    deploy_proof.py AGENT_EXE        (WINEPREFIX names the prefix)

Checks the task XML's fields (no Task Scheduler schema is at hand, so the
file is parsed and each field the deployment relies on is read back), then
runs install.cmd from a package folder in the prefix and checks what it
copied and created, registers the task through Wine's own schtasks and
Task Scheduler, and runs uninstall.cmd. Steps Wine cannot do are printed by
name as "[wine cannot]" lines and do not fail the run; everything else
does. Exits 1 on any failure.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The checks shared by the proofs; no bytecode beside the sources.
sys.dont_write_bytecode = True
from proof_checks import check, wine_cannot, c_path, finish  # noqa: E402

DEPLOY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                      "deploy")
TASK_XML = os.path.join(DEPLOY, "quilmor-agent-task.xml")
NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
TASK = "\\Quilmor\\Quilmor agent"







def text(root, path):
    element = root.find(path, NS)
    return None if element is None else (element.text or "").strip()


def check_task_fields(root, where):
    """The fields the deployment relies on, in a task definition."""
    check(f"{where}: runs as", text(root, "t:Principals/t:Principal/t:UserId"), "S-1-5-18")
    check(f"{where}: run level", text(root, "t:Principals/t:Principal/t:RunLevel"),
          "HighestAvailable")
    trigger = "t:Triggers/t:CalendarTrigger/"
    check(f"{where}: daily", text(root, trigger + "t:ScheduleByDay/t:DaysInterval"), "1")
    check(f"{where}: random delay", text(root, trigger + "t:RandomDelay"), "PT1H")
    check(f"{where}: command", text(root, "t:Actions/t:Exec/t:Command"),
          '"%ProgramFiles%\\Quilmor\\quilmor-agent.exe"')
    check(f"{where}: arguments", text(root, "t:Actions/t:Exec/t:Arguments"), "--no-elevate")
    check(f"{where}: time limit", text(root, "t:Settings/t:ExecutionTimeLimit"), "PT1H")
    check(f"{where}: one instance", text(root, "t:Settings/t:MultipleInstancesPolicy"),
          "IgnoreNew")




def run_cmd(script, *args):
    done = subprocess.run(["wine", "cmd", "/c", script, *args], capture_output=True)
    out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    for line in out.splitlines():
        print(f"    {line}")
    return done.returncode, out


def main():
    agent = sys.argv[1]
    with open(TASK_XML, "rb") as f:
        raw = f.read()
    check("task XML is ASCII (schtasks reads it in the ANSI code page)",
          all(b < 128 for b in raw), True)
    root = ElementTree.fromstring(raw)
    check("task XML root", root.tag, "{%s}Task" % NS["t"])
    check_task_fields(root, "task XML")

    package = c_path("C:\\quilmor-package")
    shutil.rmtree(package, ignore_errors=True)
    os.makedirs(package)
    for name in ("install.cmd", "uninstall.cmd", "quilmor-agent-task.xml"):
        shutil.copy(os.path.join(DEPLOY, name), package)
    shutil.copy(agent, os.path.join(package, "quilmor-agent.exe"))
    with open(os.path.join(package, ".env"), "w") as f:
        f.write("DB_HOST=deploy-proof.invalid\n")
    for folder in ("C:\\Program Files\\Quilmor", "C:\\ProgramData\\Quilmor"):
        shutil.rmtree(c_path(folder), ignore_errors=True)

    print("[*] install.cmd")
    status, out = run_cmd("C:\\quilmor-package\\install.cmd")
    check("install.cmd exit status", status, 0)
    installed = c_path("C:\\Program Files\\Quilmor\\quilmor-agent.exe")
    check("install.cmd copied the agent",
          os.path.isfile(installed) and filecmp.cmp(installed, agent, shallow=False), True)
    for folder in ("C:\\ProgramData\\Quilmor\\logs", "C:\\ProgramData\\Quilmor\\cache"):
        check(f"install.cmd created {folder}", os.path.isdir(c_path(folder)), True)
    env = c_path("C:\\ProgramData\\Quilmor\\.env")
    check("install.cmd copied .env",
          os.path.isfile(env) and open(env).read() == "DB_HOST=deploy-proof.invalid\n", True)
    wine_cannot("icacls", "Wine's icacls is a stub that changes no ACL and reports "
                "success, so the Administrators-and-SYSTEM-only ACL is not checked here")
    registered = c_path("C:\\windows\\system32\\tasks\\Quilmor\\Quilmor agent")
    check("schtasks /Create /XML registered the task", os.path.isfile(registered), True)
    if os.path.isfile(registered):
        with open(registered, "rb") as f:
            stored_text = f.read().decode("utf-8-sig")
        # Wine 8 writes a stray ">" line after the closing tag; the task ends
        # at </Task>.
        stored = ElementTree.fromstring(
            stored_text[:stored_text.rindex("</Task>") + len("</Task>")])
        check("Wine's Task Scheduler kept the description",
              text(stored, "t:RegistrationInfo/t:Description"),
              text(root, "t:RegistrationInfo/t:Description"))
        check("Wine's Task Scheduler kept the time limit",
              text(stored, "t:Settings/t:ExecutionTimeLimit"), "PT1H")
        kept = {name: text(stored, path) for name, path in (
            ("trigger", "t:Triggers/t:CalendarTrigger/t:RandomDelay"),
            ("principal", "t:Principals/t:Principal/t:UserId"),
            ("action", "t:Actions/t:Exec/t:Command"))}
        for name, value in kept.items():
            if value is None:
                wine_cannot(f"schtasks {name}", f"Wine 8's Task Scheduler accepts the XML but "
                            f"stores no {name}; the fields were checked in the file above")
            else:
                check(f"Wine's Task Scheduler kept the {name}", value is not None, True)
    wine_cannot("task run", "Wine has no Task Scheduler service that starts tasks")

    print("[*] install.cmd again (an update in place)")
    status, _ = run_cmd("C:\\quilmor-package\\install.cmd")
    check("second install.cmd exit status", status, 0)

    print("[*] uninstall.cmd")
    status, _ = run_cmd("C:\\quilmor-package\\uninstall.cmd")
    check("uninstall.cmd exit status", status, 0)
    check("program folder there after uninstall.cmd",
          os.path.exists(c_path("C:\\Program Files\\Quilmor")), False)
    check("uninstall.cmd kept the data folder", os.path.isfile(env), True)
    check("task still registered after uninstall.cmd", os.path.exists(registered), False)
    status, _ = run_cmd("C:\\quilmor-package\\uninstall.cmd", "/all")
    check("uninstall.cmd /all exit status", status, 0)
    check("data folder there after uninstall.cmd /all",
          os.path.exists(c_path("C:\\ProgramData\\Quilmor")), False)

    return finish("deploy proof")


if __name__ == "__main__":
    sys.exit(main())
