"""Session set-up for the end-to-end suite: a guard that it runs in the private network namespace,
an environment that holds no real credentials, the test CA, and the mock server.

Fixtures
    certificates   MockCertificates of this session (the CA is exported as SSL_CERT_FILE)
    mock_server    the session's MockServer; prefer `mock`
    mock           the server with an empty script and record for this test; it listens on
                   127.0.0.1:443 (trusted TLS for every name of tests/hosts), on mock.http_url
                   (plain HTTP) and on mock.untrusted_url (TLS with an untrusted certificate).
                   A request that no route matched fails the test.
    build_dir      the CMake build directory under test (VANTOR_BUILD_DIR, default <repo>/build)
"""

from __future__ import annotations

import os
import re
import socket
from pathlib import Path

import pytest

from mock.certs import hosts_file_names, make_certificates
from mock.kit import MockServer

REPO = Path(__file__).resolve().parents[2]
HOSTS_FILE = REPO / "tests" / "hosts"

# Variables through which real credentials or settings of the machine could reach a test.
_CREDENTIAL_VARIABLE = re.compile(
    r"(_API_KEY|_API_TOKEN|_TOKEN|_SECRET_KEY|_ACCESS_KEY|_KEY_ID)$"
    r"|^(AWS_|AZURE_|GOOGLE_|VERTEX_|CLOUDSDK_|DATABRICKS_|CLOUDFLARE_|WATSONX_|RUNPOD_|BASETEN_)"
)


def pytest_sessionstart(session: pytest.Session) -> None:
    interfaces = [name for _, name in socket.if_nameindex()]
    try:
        provider_address = socket.gethostbyname("api.openai.com")
    except OSError:
        provider_address = None
    if interfaces != ["lo"] or provider_address != "127.0.0.1":
        pytest.exit(
            "the end-to-end tests run only inside the test network namespace: "
            "scripts/in-test-netns python3 -m pytest tests/python",
            returncode=2,
        )


@pytest.fixture(scope="session")
def certificates(tmp_path_factory: pytest.TempPathFactory):
    return make_certificates(tmp_path_factory.mktemp("tls"), hosts_file_names(HOSTS_FILE))


@pytest.fixture(scope="session", autouse=True)
def test_environment(certificates, tmp_path_factory: pytest.TempPathFactory):
    saved = dict(os.environ)
    for name in list(os.environ):
        if _CREDENTIAL_VARIABLE.search(name):
            del os.environ[name]
    home = tmp_path_factory.mktemp("home")
    os.environ.update(
        SSL_CERT_FILE=str(certificates.ca_file),
        AWS_EC2_METADATA_DISABLED="true",
        AWS_CONFIG_FILE=str(home / "aws-config"),
        AWS_SHARED_CREDENTIALS_FILE=str(home / "aws-credentials"),
        CLOUDSDK_CONFIG=str(home / "gcloud"),
    )
    os.environ.pop("SSL_CERT_DIR", None)
    yield
    os.environ.clear()
    os.environ.update(saved)


@pytest.fixture(scope="session")
def mock_server(certificates):
    server = MockServer().start()
    server.listen(443, certificates.server_context())
    server.http_url = f"http://127.0.0.1:{server.listen(0)}"
    server.untrusted_url = f"https://localhost:{server.listen(0, certificates.server_context(trusted=False))}"
    yield server
    server.stop()


@pytest.fixture
def mock(mock_server):
    mock_server.reset()
    yield mock_server
    unmatched = mock_server.unmatched
    mock_server.reset()
    if unmatched:
        pytest.fail(
            "requests that no mock route matched: "
            + ", ".join(f"{r.method} {r.host}{r.path}" for r in unmatched),
            pytrace=False,
        )


@pytest.fixture(scope="session")
def build_dir() -> Path:
    return Path(os.environ.get("VANTOR_BUILD_DIR", REPO / "build"))
