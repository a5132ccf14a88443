#!/usr/bin/env python3
"""scripts/sign on the agent's exe and its package, against a test
authority made here.

    sign_proof.py AGENT_EXE MSI

Makes a root authority, a code-signing certificate it issued (its key
under a passphrase) and a time-stamping one, serves RFC 3161 time stamps
from a loopback server (openssl ts), signs copies of both files with
scripts/sign, and checks with osslsigncode verify that each signature is
SHA-256, time-stamped and verifies against the test root, that it does not
verify against another root, and that a copy with one byte changed does
not verify. Exits 1 on any failure.
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

# The checks shared by the proofs; no bytecode beside the sources.
sys.dont_write_bytecode = True
from proof_checks import check, finish  # noqa: E402

SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                    "scripts", "sign")
PASSPHRASE = "frase-de-prueba"





def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_authority(work, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)


def issue(work, authority, name, usage, key_args=("-nodes",)):
    with open(os.path.join(work, f"{name}.ext"), "w") as f:
        f.write(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                f"extendedKeyUsage=critical,{usage}\n")
    openssl("req", "-newkey", "rsa:2048", *key_args, "-subj", f"/CN={name}",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=work)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{authority}.pem",
            "-CAkey", f"{authority}.key", "-CAcreateserial", "-days", "1",
            "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=work)


def serve_time_stamps(work):
    """A loopback RFC 3161 server answering with `openssl ts -reply`."""
    with open(os.path.join(work, "tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\n"
                f"serial = {work}/tsa.serial\ncrypto_device = builtin\n"
                f"signer_cert = {work}/tsa.pem\nsigner_key = {work}/tsa.key\n"
                "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                "digests = sha256, sha384, sha512, sha1\naccuracy = secs:1\n"
                "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
    with open(os.path.join(work, "tsa.serial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            done = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf",
                                   "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                                  input=query, capture_output=True, cwd=work)
            self.send_response(200 if done.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(done.stdout)))
            self.end_headers()
            self.wfile.write(done.stdout)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def verify(path, authority):
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", authority,
                           "-TSA-CAfile", authority, "-in", path], capture_output=True,
                          text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    agent, msi = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        make_authority(work, "root")
        make_authority(work, "other")
        with open(os.path.join(work, "pass.txt"), "w") as f:
            f.write(PASSPHRASE + "\n")
        issue(work, "root", "signer", "codeSigning",
              key_args=("-passout", "pass:" + PASSPHRASE))
        issue(work, "root", "tsa", "timeStamping")
        server = serve_time_stamps(work)
        stamp_url = f"http://127.0.0.1:{server.server_port}/"
        try:
            for name, source in (("quilmor-agent.exe", agent), ("quilmor-agent.msi", msi)):
                copy = os.path.join(work, name)
                shutil.copy(source, copy)
                done = subprocess.run([SIGN, "--cert", os.path.join(work, "signer.pem"),
                                       "--key", os.path.join(work, "signer.key"),
                                       "--pass-file", os.path.join(work, "pass.txt"),
                                       "--timestamp", stamp_url, copy],
                                      capture_output=True, text=True)
                check(f"{name}: scripts/sign exit status", done.returncode, 0)
                if done.returncode:
                    print(done.stderr)
                status, out = verify(copy, os.path.join(work, "root.pem"))
                print("\n".join("    " + line for line in out.splitlines()
                                 if "digest" in line.lower() or "Timestamp" in line))
                check(f"{name}: verifies against the test root", status, 0)
                check(f"{name}: SHA-256", re.search(r"^Message digest algorithm\s*: SHA256$", out,
                                                    re.M) is not None, True)
                check(f"{name}: time-stamped", "Timestamp Server Signature verification: ok"
                      in out or "Timestamp Verified by:" in out, True)
                if status:
                    print(out)
                status, _ = verify(copy, os.path.join(work, "other.pem"))
                check(f"{name}: refused against another root", status != 0, True)
                tampered = copy + ".tampered"
                with open(copy, "rb") as f:
                    data = bytearray(f.read())
                data[len(data) // 3] ^= 0xFF
                with open(tampered, "wb") as f:
                    f.write(data)
                status, _ = verify(tampered, os.path.join(work, "root.pem"))
                check(f"{name}: a copy with one byte changed is refused", status != 0, True)
            # The form deploy/README.md shows: the .p12 a vendor delivers.
            openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem",
                    "-passin", "pass:" + PASSPHRASE, "-passout", "pass:" + PASSPHRASE,
                    "-out", "firma.p12", cwd=work)
            copy = os.path.join(work, "p12-quilmor-agent.exe")
            shutil.copy(agent, copy)
            done = subprocess.run([SIGN, "--pkcs12", os.path.join(work, "firma.p12"),
                                   "--pass-file", os.path.join(work, "pass.txt"),
                                   "--timestamp", stamp_url, copy],
                                  capture_output=True, text=True)
            check("--pkcs12: scripts/sign exit status", done.returncode, 0)
            if done.returncode:
                print(done.stderr)
            status, out = verify(copy, os.path.join(work, "root.pem"))
            check("--pkcs12: verifies against the test root", status, 0)
            if status:
                print(out)
        finally:
            server.shutdown()
    return finish("sign proof")


if __name__ == "__main__":
    sys.exit(main())
