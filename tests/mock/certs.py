"""Test certificates, made at test time with the openssl command-line tool.

    certs = make_certificates(directory, hosts)
    certs.ca_file            trust anchor for the code under test (export it as SSL_CERT_FILE)
    certs.server_context()   server TLS context with a certificate the test CA signed for every host
    certs.server_context(trusted=False)
                             the same names, signed by a second CA that nobody trusts

`hosts_file_names(path)` lists the host names of a hosts file, so the certificate covers exactly
the names that resolve to the mock.
"""

from __future__ import annotations

import dataclasses
import ipaddress
import secrets
import ssl
import subprocess
from pathlib import Path

_KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
_DAYS = "3"


@dataclasses.dataclass(frozen=True)
class MockCertificates:
    ca_file: Path
    server_cert: Path
    server_key: Path
    untrusted_cert: Path
    untrusted_key: Path

    def server_context(self, trusted: bool = True) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if trusted:
            context.load_cert_chain(self.server_cert, self.server_key)
        else:
            context.load_cert_chain(self.untrusted_cert, self.untrusted_key)
        # The mock speaks HTTP/1.1 only; say so, so that clients do not try HTTP/2.
        context.set_alpn_protocols(["http/1.1"])
        return context


def hosts_file_names(path: Path) -> list[str]:
    names: list[str] = []
    for line in Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        for name in fields[1:]:
            if name not in names:
                names.append(name)
    return names


def make_certificates(directory: Path, hosts: list[str]) -> MockCertificates:
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    alt_names = _subject_alt_names(hosts)

    _make_ca(directory / "ca", "Vantor Test CA")
    _make_ca(directory / "untrusted-ca", "Vantor Untrusted CA")
    _make_leaf(directory / "server", directory / "ca", alt_names)
    _make_leaf(directory / "untrusted-server", directory / "untrusted-ca", alt_names)

    return MockCertificates(
        ca_file=directory / "ca.pem",
        server_cert=directory / "server.pem",
        server_key=directory / "server.key",
        untrusted_cert=directory / "untrusted-server.pem",
        untrusted_key=directory / "untrusted-server.key",
    )


def _subject_alt_names(hosts: list[str]) -> str:
    entries = ["DNS:localhost", "IP:127.0.0.1", "IP:::1"]
    for host in hosts:
        try:
            entry = f"IP:{ipaddress.ip_address(host)}"
        except ValueError:
            entry = f"DNS:{host}"
        if entry not in entries:
            entries.append(entry)
    return ",".join(entries)


def _openssl(*args: str) -> None:
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")


def _make_ca(stem: Path, common_name: str) -> None:
    _openssl(
        "req", "-x509", *_KEY_OPTIONS,
        "-keyout", f"{stem}.key", "-out", f"{stem}.pem",
        "-days", _DAYS, "-subj", f"/CN={common_name}",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    )


def _make_leaf(stem: Path, ca_stem: Path, alt_names: str) -> None:
    extensions = stem.with_suffix(".ext")
    extensions.write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        f"subjectAltName={alt_names}\n"
    )
    _openssl(
        "req", *_KEY_OPTIONS,
        "-keyout", f"{stem}.key", "-out", f"{stem}.csr", "-subj", "/CN=vantor-mock",
    )
    _openssl(
        "x509", "-req", "-in", f"{stem}.csr",
        "-CA", f"{ca_stem}.pem", "-CAkey", f"{ca_stem}.key", "-set_serial", str(secrets.randbits(63)),
        "-days", _DAYS, "-extfile", str(extensions), "-out", f"{stem}.pem",
    )
