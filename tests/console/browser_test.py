#!/usr/bin/python3
"""The console as its users use it: Debian's chromium, driven through
chromium-driver by selenium, against the console over TLS and a database of
the private MariaDB made for this run.

The database holds a small generated fleet and one hostile machine, whose
reported texts are HTML and script. The test logs in, reads the panel,
searches a machine, opens it, compares two snapshots, downloads the CSV and
compares it with the database, checks that the hostile texts show literally
and that nothing injected ran, and logs out. An operator handles alerts
(one acknowledged, a filter resolved at once). The agent runs on the
bundled sample desktop twice, its recovery key encrypted by the server and
then sealed on the PC: a custodian reveals both and the sealed one is
opened in the browser with a private key file chosen there, and no request
the browser sent carried that file or the recovery key; an operator then
clears the desktop's alerts and the audit page shows both. Screenshots of
every page go to the --shots folder.

  browser_test.py --console build/quilmor-console \
                  --agent build/quilmor-agent --state build/mariadb \
                  --shots build/console-shots
"""
import argparse
import csv
import io
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
ARGS = None

# What a hostile PC reports. Each would run script if a page put it into
# the document as markup; every one must show as the text it is.
HOSTILE_HOST = '<script>window.__inyectado=1</script>PC-HOSTIL'
HOSTILE_PROGRAM = '"><img src=x onerror="window.__inyectado=2">'
HOSTILE_PUBLISHER = "<svg onload=window.__inyectado=3>"
HOSTILE_LINK = "javascript:window.__inyectado=4"
HOSTILE_USER = "<b onmouseover=window.__inyectado=5>admin</b>"
HOSTILE_RUN = "<iframe src=javascript:window.__inyectado=6></iframe>"
# Invalid UTF-8 reaches the database as the agent stores it: each bad
# sequence replaced by U+FFFD.
HOSTILE_REPLACED = "Caf\ufffd \ufffd\ufffd"
# A program name of 70,000 characters (the agent stores it whole): letters
# of one to three bytes in UTF-8 (n, ñ, ễ), none of which a browser may
# break a line at, so only the stylesheet keeps it inside the page.
LONG_NAME = ("Programalargo\u00f1\u1ec5" * 5000)[:70000]

# The bundled sample desktop: its name, and the BitLocker recovery password
# and protector its sources hold.
SAMPLE_HOST = "PC-CONTA-07"
SAMPLE_PASSWORD = "402127-319231-605473-126544-694419-581350-245487-111540"
SAMPLE_PROTECTOR = "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}"


def read_env(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line:
                name, value = line.rstrip("\n").split("=", 1)
                values[name] = value
    return values


class Sql:
    """The administrator over the server's socket (the mariadb client)."""

    def __init__(self, env, database=""):
        self.base = ["mariadb", "--protocol=socket",
                     "--socket=" + env["QUILMOR_MARIADB_SOCKET"],
                     "--user=" + env["QUILMOR_MARIADB_ADMIN"],
                     "--batch", "--skip-column-names", "--raw"]
        self.database = database

    def run(self, sql):
        command = self.base + ([self.database] if self.database else [])
        done = subprocess.run(command, input=sql.encode("utf-8"),
                              capture_output=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode("utf-8", "replace"))
        return done.stdout.decode("utf-8")

    def rows(self, sql):
        return [line.split("\t") for line in self.run(sql).splitlines()]

    def scalar(self, sql):
        return self.rows(sql)[0][0]

    def load(self, path):
        with open(path, encoding="utf-8") as f:
            self.run(f.read())


def quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def hostile_machine_sql():
    """One machine with two snapshots, the second with one program more."""
    sections = []
    for snapshot, when in (("@a1", "UTC_TIMESTAMP() - INTERVAL 2 DAY"),
                           ("@a2", "UTC_TIMESTAMP() - INTERVAL 1 HOUR")):
        sections.append(f"""
INSERT INTO auditorias_snapshot (equipo_id, timestamp_utc, uptime_segundos,
  ip_reporte, version_agente, raw_payload)
VALUES (@e, {when}, 60, {quote(HOSTILE_LINK)}, '1.0.0', '{{}}');
SET {snapshot} = LAST_INSERT_ID();
INSERT INTO sistema_operativo (auditoria_id, equipo_id, nombre,
  version_display, build, ubr, arquitectura, ultimo_parche_fecha,
  dias_sin_parches, windows11_compatible)
VALUES ({snapshot}, @e, {quote(HOSTILE_PUBLISHER)}, '22H2', '19045', 1, 'x64',
  '2026-11-01', 45, 0);
INSERT INTO usuarios_locales (auditoria_id, equipo_id, username,
  nombre_completo, es_administrador, cuenta_habilitada, ultimo_inicio_sesion,
  dias_sin_acceso, contrasena_expira, perfil_ruta, perfil_tamano_bytes)
VALUES ({snapshot}, @e, {quote(HOSTILE_USER)}, {quote(HOSTILE_REPLACED)}, 1, 1,
  NULL, NULL, 0, 'C:\\\\Users\\\\x', 0);
INSERT INTO programas_inicio (auditoria_id, equipo_id, nombre, comando,
  ubicacion_registro)
VALUES ({snapshot}, @e, {quote(HOSTILE_LINK)}, {quote(HOSTILE_RUN)}, 'HKLM Run');
INSERT INTO software_instalado (auditoria_id, equipo_id, nombre, version,
  fabricante, fecha_instalacion, tamano_bytes, ubicacion_instalacion,
  es_sospechoso, categoria_riesgo, motivo_sospecha, origen_registro)
VALUES ({snapshot}, @e, {quote(LONG_NAME)}, '1', {quote(HOSTILE_PUBLISHER)},
  NULL, 0, NULL, 0, 'NINGUNO', NULL, 'HKLM');
""")
    sections.append(f"""
INSERT INTO software_instalado (auditoria_id, equipo_id, nombre, version,
  fabricante, fecha_instalacion, tamano_bytes, ubicacion_instalacion,
  es_sospechoso, categoria_riesgo, motivo_sospecha, origen_registro)
VALUES (@a2, @e, {quote(HOSTILE_PROGRAM)}, {quote(HOSTILE_LINK)},
  {quote(HOSTILE_PUBLISHER)}, NULL, 0, NULL, 1, 'ACTIVADOR_PIRATA',
  {quote(HOSTILE_RUN)}, 'HKLM');
""")
    return f"""
INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, modelo,
  numero_serie)
VALUES ('HOSTIL-UUID', {quote(HOSTILE_HOST)}, {quote(HOSTILE_USER)},
  {quote(HOSTILE_PUBLISHER)}, {quote(HOSTILE_REPLACED)}, 'SERIE-HOSTIL');
SET @e = LAST_INSERT_ID();
""" + "".join(sections)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ConsoleInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = read_env(os.path.join(ARGS.state, "connection.env"))
        cls.database = "quilmor_navegador_" + secrets.token_hex(4)
        cls.account = "navegador_" + secrets.token_hex(4)
        cls.password = secrets.token_urlsafe(18)
        cls.operator = "operador_" + secrets.token_hex(4)
        cls.custodian = "custodio_" + secrets.token_hex(4)
        cls.agent = "agente_" + secrets.token_hex(4)
        cls.work = tempfile.mkdtemp(prefix="quilmor-navegador-")
        cls.downloads = os.path.join(cls.work, "descargas")
        os.makedirs(cls.downloads)
        os.makedirs(ARGS.shots, exist_ok=True)

        admin = Sql(cls.env)
        admin.run(f"CREATE DATABASE {cls.database}")
        cls.addClassCleanup(admin.run, f"""
DROP DATABASE IF EXISTS {cls.database};
DROP USER IF EXISTS '{cls.account}'@'localhost';
DROP USER IF EXISTS '{cls.account}'@'127.0.0.1';
DROP USER IF EXISTS '{cls.operator}'@'localhost';
DROP USER IF EXISTS '{cls.operator}'@'127.0.0.1';
DROP USER IF EXISTS '{cls.custodian}'@'localhost';
DROP USER IF EXISTS '{cls.custodian}'@'127.0.0.1';
DROP USER IF EXISTS '{cls.agent}'@'localhost';
DROP USER IF EXISTS '{cls.agent}'@'127.0.0.1';""")
        cls.sql = Sql(cls.env, cls.database)
        for script in ("schema.sql", "views.sql", "accounts.sql"):
            cls.sql.load(os.path.join(ROOT, "db", script))
        load_fleet(cls.sql)
        cls.sql.run(hostile_machine_sql())
        for account, role in ((cls.account, "quilmor_informes"),
                              (cls.operator, "quilmor_operador"),
                              (cls.custodian, "quilmor_custodia"),
                              (cls.agent, "quilmor_agente")):
            for host in ("localhost", "127.0.0.1"):
                user = f"'{account}'@'{host}'"
                admin.run(f"""
CREATE USER {user} IDENTIFIED BY {quote(cls.password)};
GRANT {role} TO {user};
SET DEFAULT ROLE {role} FOR {user};
""")

        subprocess.run([os.path.join(ROOT, "scripts", "console-cert"),
                        cls.work], check=True, capture_output=True)
        port = free_port()
        cls.origin = f"https://127.0.0.1:{port}"
        console_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "CONSOLE_LISTEN": f"127.0.0.1:{port}",
            "CONSOLE_TLS_CERT": os.path.join(cls.work, "console.crt"),
            "CONSOLE_TLS_KEY": os.path.join(cls.work, "console.key"),
            "DB_HOST": "127.0.0.1",
            "DB_PORT": cls.env["QUILMOR_MARIADB_PORT"],
            "DB_NAME": cls.database,
        }
        cls.console_log = open(os.path.join(cls.work, "console.out"), "wb")
        cls.console = subprocess.Popen([os.path.abspath(ARGS.console)],
                                       cwd=cls.work,
                                       env=console_env,
                                       stdout=cls.console_log,
                                       stderr=subprocess.STDOUT)
        wait_for_health(cls.origin)

        options = webdriver.ChromeOptions()
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--ignore-certificate-errors",
                     "--window-size=1400,1000"):
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        # The requests the browser sends, bodies included, to show what
        # never left it.
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        options.add_experimental_option("prefs", {
            "download.default_directory": cls.downloads,
            "download.prompt_for_download": False,
        })
        cls.browser = webdriver.Chrome(
            service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_page_load_timeout(60)
        cls.wait = WebDriverWait(cls.browser, 30)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.console.send_signal(signal.SIGTERM)
        try:
            status = cls.console.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.console.kill()
            status = "killed"
        cls.console_log.close()
        if status != 0:
            with open(os.path.join(cls.work, "console.out"), "rb") as f:
                sys.stderr.write(f.read().decode("utf-8", "replace"))
            raise AssertionError(f"the console ended with {status}")
        shutil.rmtree(cls.work, ignore_errors=True)

    def shot(self, name):
        self.browser.save_screenshot(os.path.join(ARGS.shots, name + ".png"))

    def open(self, path):
        self.browser.get(self.origin + path)

    def assert_nothing_injected(self):
        ran = self.browser.execute_script("return window.__inyectado;")
        self.assertIsNone(ran, "a text of a PC ran as script")
        # Escaping, not only the CSP, keeps the markup out: no element the
        # hostile texts hold exists in the document.
        for selector in ("img[src='x']", "svg[onload]", "b[onmouseover]",
                         "iframe"):
            self.assertEqual(
                self.browser.find_elements(By.CSS_SELECTOR, selector), [],
                selector)
        scripts = [s.get_attribute("src") for s in
                   self.browser.find_elements(By.TAG_NAME, "script")]
        self.assertEqual(scripts, [self.origin + "/static/console.js"])
        # Every link stays inside the console (SVG links included).
        hrefs = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('a'),"
            " a => a.getAttribute('href'));")
        for href in hrefs:
            self.assertTrue(href.startswith("/") and not href.startswith("//"),
                            href)

    def assert_no_wider_than_the_window(self):
        """Long texts wrap inside the page: nothing scrolls sideways."""
        scroll, client = self.browser.execute_script(
            "const e = document.documentElement;"
            " return [e.scrollWidth, e.clientWidth];")
        self.assertLessEqual(scroll, client)

    def log_in(self, account):
        b = self.browser
        # Without a session every page leads to the login.
        self.open("/panel")
        self.wait.until(expected_conditions.url_contains("/entrar"))
        self.shot("entrar")
        b.find_element(By.NAME, "usuario").send_keys(account)
        b.find_element(By.NAME, "contrasena").send_keys(self.password)
        b.find_element(By.CSS_SELECTOR, "form button[type=submit]").click()
        try:
            self.wait.until(expected_conditions.url_contains("/panel"))
        except Exception:
            self.shot("entrar-fallo")
            raise AssertionError("the login did not lead to the panel: " +
                                 b.find_element(By.TAG_NAME, "body").text)

    def log_out(self):
        self.browser.find_element(By.CSS_SELECTOR, "header form button").click()
        self.wait.until(expected_conditions.url_contains("/entrar"))

    def notice(self):
        return self.wait.until(
            expected_conditions.presence_of_element_located(
                (By.ID, "aviso"))).text

    def sent_requests(self):
        """What the browser sent since the last call: (method, url, body)."""
        sent = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.requestWillBeSent":
                continue
            request = message["params"]["request"]
            sent.append((request["method"], request["url"],
                         request.get("postData", "")))
        return sent

    def run_agent(self, machine, custody):
        """One run of the agent on `machine`, storing into this database."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "QUILMOR_MACHINE": machine,
            "DB_HOST": "127.0.0.1",
            "DB_PORT": self.env["QUILMOR_MARIADB_PORT"],
            "DB_USER": self.agent,
            "DB_PASSWORD": self.password,
            "DB_NAME": self.database,
        }
        env.update(custody)
        cwd = os.path.join(self.work, "agente")
        os.makedirs(cwd, exist_ok=True)
        run = subprocess.run([os.path.abspath(ARGS.agent), "--no-clean"],
                             cwd=cwd, env=env, capture_output=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0,
                         run.stdout.decode() + run.stderr.decode())

    def audit_rows(self, query):
        self.open("/auditoria?" + query)
        return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR,
                                                       "main tbody tr")]

    def ask_for_the_key(self, machine_id, custody_key=None):
        b = self.browser
        self.open(f"/clave?id={machine_id}")
        self.assertIn(SAMPLE_PROTECTOR, b.find_element(By.TAG_NAME,
                                                       "main").text)
        b.find_element(By.ID, "motivo").send_keys("El usuario olvidó el PIN")
        b.find_element(By.ID, "contrasena").send_keys(self.password)
        typed = b.find_elements(By.ID, "clave_custodia")
        # The custody key is asked for a key the server encrypted only.
        self.assertEqual(len(typed), 1 if custody_key else 0)
        if custody_key:
            typed[0].send_keys(custody_key)
        b.find_element(By.ID, "revelar").click()
        protector = self.wait.until(
            expected_conditions.presence_of_element_located(
                (By.ID, "protector"))).text
        self.assertEqual(protector, "Protector: " + SAMPLE_PROTECTOR)
        self.assertIn("manage-bde -protectors -delete C: -id " +
                      SAMPLE_PROTECTOR, b.find_element(By.ID, "rotar").text)

    def test_the_sample_desktop_key_revealed_and_alerts_cleared(self):
        b = self.browser
        machine = os.path.join(self.work, "pc")
        shutil.copytree(os.path.join(ROOT, "examples", "machines",
                                     "office-desktop"), machine)
        custody_key = secrets.token_hex(16)
        self.run_agent(machine, {"DB_CUSTODY_KEY": custody_key})
        sample_id = self.sql.scalar(
            f"SELECT id FROM equipos WHERE hostname = '{SAMPLE_HOST}'")
        self.sent_requests()

        # A custodian finds the desktop and reveals its key, which the
        # server encrypted: the key the simulated PC reported.
        self.log_in(self.custodian)
        self.open("/clave?q=conta-07")
        b.find_element(By.LINK_TEXT, SAMPLE_HOST).click()
        self.wait.until(expected_conditions.url_contains("/clave?id="))
        self.ask_for_the_key(sample_id, custody_key)
        self.assertEqual(b.find_element(By.ID, "clave").text, SAMPLE_PASSWORD)
        self.shot("clave-cifrada")

        # The next run seals the key on the PC with the administrator's
        # public key; the private key stays in the custodian's folder.
        keys = os.path.join(self.work, "custodio")
        os.makedirs(keys)
        private = os.path.join(keys, "privada.pem")
        public = os.path.join(keys, "publica.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA",
                        "-pkeyopt", "rsa_keygen_bits:2048", "-out", private],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkey", "-in", private, "-pubout", "-out",
                        public], check=True, capture_output=True)
        self.run_agent(machine, {"DB_CUSTODY_PUBLIC_KEY": public})
        self.assertEqual(self.sql.rows(f"""
SELECT bitlocker_clave_recuperacion_sellada IS NOT NULL,
       bitlocker_clave_recuperacion_cifrada IS NULL
  FROM seguridad_endpoint WHERE equipo_id = {sample_id}
 ORDER BY id DESC LIMIT 1"""), [["1", "1"]])
        self.ask_for_the_key(sample_id)
        self.assertEqual(b.find_element(By.ID, "clave").text, "")
        before_opening = self.sent_requests()
        b.find_element(By.ID, "clave-privada").send_keys(private)
        b.find_element(By.ID, "abrir-sellada").click()
        self.wait.until(lambda d: d.find_element(By.ID, "clave").text != "")
        self.assertEqual(b.find_element(By.ID, "clave").text, SAMPLE_PASSWORD)
        self.assertEqual(b.find_element(By.ID, "clave-error").text, "")
        # Opening it sent nothing at all.
        self.assertEqual(self.sent_requests(), [])
        self.shot("clave-sellada")
        self.log_out()

        # An operator clears the desktop's alerts from its page.
        pending = self.sql.rows(
            "SELECT id FROM alertas_infraestructura WHERE estado = "
            f"'PENDIENTE' AND equipo_id = {sample_id}")
        self.assertGreater(len(pending), 1)
        self.log_in(self.operator)
        self.open(f"/equipo?id={sample_id}")
        b.find_element(By.ID, "todas").click()
        b.find_element(By.NAME, "comentario").send_keys(
            "revisado con el usuario")
        b.find_element(By.CSS_SELECTOR, "button[value=resolver]").click()
        self.assertEqual(self.notice(), f"{len(pending)} alertas resueltas.")
        self.assertEqual(self.sql.scalar(
            "SELECT COUNT(*) FROM alertas_infraestructura WHERE estado = "
            f"'PENDIENTE' AND equipo_id = {sample_id}"), "0")

        # The audit page shows both: the two reveals and every resolution.
        rows = self.audit_rows("equipo=" + SAMPLE_HOST)
        self.assertEqual(sorted((row[1], row[3]) for row in rows), sorted(
            [(self.custodian, "CLAVE_REVELADA")] * 2 +
            [(self.operator, "ALERTA_RESUELTA")] * len(pending)))
        self.assertNotIn(SAMPLE_PASSWORD,
                         b.find_element(By.TAG_NAME, "main").text)
        self.shot("auditoria-equipo")
        self.log_out()

        # No request carried the private key or the recovery key; the
        # reveals themselves went as posts of the form.
        with open(private, encoding="ascii") as f:
            private_lines = [line.strip() for line in f
                             if line.strip() and not line.startswith("-----")]
        sent = before_opening + self.sent_requests()
        posts = [body for method, url, body in sent
                 if method == "POST" and url.endswith("/clave/revelar")]
        self.assertEqual(len(posts), 2)
        for post in posts:
            self.assertIn("motivo=", post)
        for method, url, body in sent:
            for secret in [SAMPLE_PASSWORD] + private_lines:
                self.assertNotIn(secret, url + body)
                self.assertNotIn(urllib.request.quote(secret, safe=""),
                                 url + body)
        # Nor does the console's log hold either, or the custody key.
        logged = ""
        for name in ("console.out", "quilmor-console.log"):
            with open(os.path.join(self.work, name), encoding="utf-8",
                      errors="replace") as f:
                logged += f.read()
        self.assertIn("POST /clave/revelar 200", logged)
        for secret in [SAMPLE_PASSWORD, custody_key] + private_lines:
            self.assertNotIn(secret, logged)

    def test_an_operator_handles_alerts(self):
        b = self.browser
        self.log_in(self.operator)

        # Acknowledge one alert of the list: it stays pending, now theirs.
        self.open("/alertas?tipo=ADMINISTRADOR_LOCAL_DETECTADO"
                  "&estado=PENDIENTE")
        box = b.find_element(By.CSS_SELECTOR, "input[name=alerta]")
        taken = box.get_attribute("value")
        box.click()
        b.find_element(By.CSS_SELECTOR, "button[value=asignar]").click()
        self.assertEqual(self.notice(), "1 alerta asignada a usted.")
        self.assertEqual(
            self.sql.rows("SELECT estado, asignada_a FROM "
                          f"alertas_infraestructura WHERE id = {taken}"),
            [["PENDIENTE", self.operator]])
        self.assert_nothing_injected()
        self.shot("alertas-asignada")

        # Resolve every pending alert of a filter at once.
        pending = sorted(r[0] for r in self.sql.rows(
            "SELECT id FROM alertas_infraestructura WHERE estado = 'PENDIENTE'"
            " AND tipo_alerta = 'BITLOCKER_DESACTIVADO'"))
        self.assertGreater(len(pending), 1)
        self.open("/alertas?tipo=BITLOCKER_DESACTIVADO&estado=PENDIENTE")
        b.find_element(By.ID, "todas").click()
        b.find_element(By.NAME, "comentario").send_keys("cifrado activado")
        b.find_element(By.CSS_SELECTOR, "button[value=resolver]").click()
        self.assertEqual(self.notice(), f"{len(pending)} alertas resueltas.")
        resolved = sorted(r[0] for r in self.sql.rows(
            "SELECT id FROM alertas_infraestructura WHERE estado = 'RESUELTA'"
            " AND comentario = 'cifrado activado'"))
        self.assertEqual(resolved, pending)
        self.shot("alertas-resueltas")

        # The audit page shows both, as this account.
        self.open("/auditoria?cuenta=" + self.operator)
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in b.find_elements(By.CSS_SELECTOR, "main tbody tr")]
        kinds = sorted(row[3] for row in rows)
        self.assertEqual(kinds, sorted(["INICIO_SESION", "ALERTA_RECONOCIDA"]
                                       + ["ALERTA_RESUELTA"] * len(pending)))
        for row in rows:
            self.assertEqual(row[1], self.operator)
        self.assert_nothing_injected()
        self.shot("auditoria")
        self.log_out()

    def test_the_administrators_round(self):
        b = self.browser
        self.log_in(self.account)
        self.shot("panel")

        # The panel's first figure is the machines the database knows.
        known = self.sql.scalar("SELECT COUNT(*) FROM equipos")
        first = b.find_element(By.CSS_SELECTOR, ".cifra-panel strong").text
        self.assertEqual(first, known)
        self.assert_nothing_injected()

        # Search one machine of the fleet by part of its name and open it.
        # A machine of the fleet whose newest snapshot has a program its
        # oldest has not.
        host, machine_id = self.sql.rows("""
SELECT e.hostname, e.id FROM equipos e
 WHERE e.uuid <> 'HOSTIL-UUID' AND EXISTS (
   SELECT 1 FROM software_instalado n
    WHERE n.auditoria_id = (SELECT MAX(id) FROM auditorias_snapshot
                             WHERE equipo_id = e.id)
      AND NOT EXISTS (
        SELECT 1 FROM software_instalado o
         WHERE o.auditoria_id = (SELECT MIN(id) FROM auditorias_snapshot
                                  WHERE equipo_id = e.id)
           AND o.nombre = n.nombre))
 ORDER BY e.id LIMIT 1""")[0]
        self.open("/equipos")
        box = b.find_element(By.NAME, "q")
        box.send_keys(host[2:])
        box.submit()
        self.wait.until(expected_conditions.url_contains("q="))
        self.shot("equipos")
        b.find_element(By.LINK_TEXT, host).click()
        self.wait.until(expected_conditions.url_contains("/equipo?"))
        self.shot("equipo")

        # Compare its oldest snapshot with its newest.
        snapshots = self.sql.rows(
            f"SELECT id FROM auditorias_snapshot WHERE equipo_id = {machine_id}"
            " ORDER BY timestamp_utc, id")
        oldest, newest = snapshots[0][0], snapshots[-1][0]
        b.find_element(By.CSS_SELECTOR,
                       f"input[name=a][value='{oldest}']").click()
        b.find_element(By.CSS_SELECTOR,
                       f"input[name=b][value='{newest}']").click()
        b.find_element(By.CSS_SELECTOR, "#comparar button").click()
        self.wait.until(expected_conditions.url_contains(f"b={newest}"))
        comparison = b.find_element(By.ID, "comparacion").text
        added = self.sql.rows(f"""
SELECT n.nombre FROM software_instalado n
 WHERE n.auditoria_id = {newest} AND NOT EXISTS (
   SELECT 1 FROM software_instalado o
    WHERE o.auditoria_id = {oldest} AND o.nombre = n.nombre)
 ORDER BY n.nombre""")
        self.assertTrue(added)
        for (name,) in added:
            self.assertIn("Añadido " + name, comparison)
        b.execute_script(
            "document.getElementById('comparacion').scrollIntoView();")
        self.shot("comparacion")

        # The CSV of the whole list is the database's list of machines.
        self.open("/equipos")
        b.find_element(By.ID, "exportar-csv").click()
        path = os.path.join(self.downloads, "equipos.csv")
        deadline = time.time() + 30
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.2)
        with open(path, encoding="utf-8-sig", newline="") as f:
            records = list(csv.reader(f))
        self.assertEqual(records[0][0], "Nombre")
        exported = sorted(undo_formula_guard(r[0]) for r in records[1:])
        stored = sorted(r[0] for r in self.sql.rows(
            "SELECT hostname FROM equipos"))
        self.assertEqual(exported, stored)

        # The hostile machine: every text literal, nothing run.
        self.open("/equipos?q=PC-HOSTIL")
        b.find_element(By.PARTIAL_LINK_TEXT, "PC-HOSTIL").click()
        self.wait.until(expected_conditions.url_contains("/equipo?"))
        page = b.find_element(By.TAG_NAME, "main").text
        for text in (HOSTILE_HOST, HOSTILE_PROGRAM, HOSTILE_PUBLISHER,
                     HOSTILE_LINK, HOSTILE_USER, HOSTILE_RUN,
                     HOSTILE_REPLACED, LONG_NAME):
            self.assertIn(text, page)
        self.assert_nothing_injected()
        self.assert_no_wider_than_the_window()
        self.shot("equipo-hostil")
        self.open("/software?q=" + urllib.request.quote("Programalargo"))
        self.assertIn(LONG_NAME, b.find_element(By.TAG_NAME, "main").text)
        self.assert_no_wider_than_the_window()
        self.open("/software?q=" + urllib.request.quote("<img"))
        self.assertIn(HOSTILE_PROGRAM, b.find_element(By.TAG_NAME, "main").text)
        self.assert_nothing_injected()
        self.shot("software")
        self.open("/alertas")
        self.assert_nothing_injected()
        self.shot("alertas")

        # Logging out ends the session on the server.
        self.log_out()
        self.open("/panel")
        self.wait.until(expected_conditions.url_contains("/entrar"))


def undo_formula_guard(text):
    if text[:2] in ("'=", "'+", "'-", "'@"):
        return text[1:]
    return text


def wait_for_health(origin):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    deadline = time.time() + 30
    while True:
        try:
            with urllib.request.urlopen(origin + "/salud", context=context,
                                        timeout=5) as reply:
                if reply.status == 200:
                    return
        except OSError:
            pass
        if time.time() > deadline:
            raise RuntimeError("the console did not answer /salud")
        time.sleep(0.2)


def load_fleet(sql):
    """The generated fleet of the console's tests: 30 machines, 3 snapshots."""
    with open(os.path.join(ROOT, "bench", "console", "fleet.sql"),
              encoding="utf-8") as f:
        sql.run("SET @flota_equipos = 30, @flota_auditorias = 3,"
                " @flota_programas = 60;\n" + f.read())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--shots", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
