"""Run against the installed wheel, from outside the source tree: imports it, checks that it loaded
nothing from outside the wheel but the base system, and makes one call over TLS to a local server.
It puts itself into the test network namespace (scripts/in-test-netns) before the module is loaded."""

import importlib.metadata
import os
import pathlib
import socket
import sys

TESTS = pathlib.Path(__file__).resolve().parent
if [name for _, name in socket.if_nameindex()] != ["lo"]:
    netns = str(TESTS.parent / "scripts" / "in-test-netns")
    os.execv(netns, [netns, sys.executable, *sys.orig_argv[1:]])


def loaded_libraries() -> set[pathlib.Path]:
    with open("/proc/self/maps") as maps:
        return {pathlib.Path(line.split(maxsplit=5)[5].strip()) for line in maps
                if len(line.split(maxsplit=5)) == 6 and ".so" in line}


# The C and C++ runtimes that every Linux system has, and which a manylinux wheel may rely on.
BASE_SYSTEM = ("ld-linux", "libc.so", "libm.so", "libpthread.so", "libdl.so", "librt.so", "libresolv.so",
               "libutil.so", "libgcc_s.so", "libstdc++.so")

before = loaded_libraries()
import vantor  # noqa: E402
from vantor import CompletionRequest, Message, RetryConfig, VantorError, get_model_info  # noqa: E402

package = pathlib.Path(vantor.__file__).resolve().parent
assert "site-packages" in str(package), package
assert vantor._vantor.__file__.endswith(".abi3.so"), vantor._vantor.__file__

request = CompletionRequest("openai/gpt-4o", [Message.user("hello")]).with_max_tokens(10)
assert request.model == "openai/gpt-4o" and request.max_tokens == 10, repr(request)

assert issubclass(vantor.AuthenticationError, VantorError) and issubclass(VantorError, Exception)
try:
    vantor.VantorClient(providers={})
except ValueError as error:
    assert "No providers configured" in str(error), error
else:
    raise AssertionError("a client without providers was built")
vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}})  # makes the HTTP client

assert get_model_info("openai/gpt-4o") is not None

# Everything importing and using the module loaded comes from the installed wheel (its own
# libraries sit beside the package, in vantor.libs) or from the base system. Checked before
# anything else is imported: the interpreter's own extension modules may load system libraries.
bundled = (package.parent / "vantor.libs").resolve()
for library in sorted(loaded_libraries() - before):
    resolved = library.resolve()
    inside = resolved.is_relative_to(package) or resolved.is_relative_to(bundled)
    assert inside or library.name.startswith(BASE_SYSTEM), f"{library} was loaded from outside the wheel"
assert "LD_LIBRARY_PATH" not in os.environ

assert vantor.__version__ == importlib.metadata.version("vantor") != "0+unknown", vantor.__version__
print(f"installed vantor {vantor.__version__} imports from {package}")


# One call over TLS to a local server speaking the OpenAI wire, its certificate signed by a test CA:
# trusted through SSL_CERT_FILE it answers; left to the system's trust store, the peer is refused
# until the test CA is the system's bundle (bound over it in this namespace's own mounts).
import http.server  # noqa: E402
import importlib.util  # noqa: E402
import json  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402

spec = importlib.util.spec_from_file_location("mock_certs", TESTS / "mock" / "certs.py")
certs = sys.modules[spec.name] = importlib.util.module_from_spec(spec)
spec.loader.exec_module(certs)

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"  # this machine's: Debian's layout
COMPLETION = {"id": "chatcmpl-smoke", "object": "chat.completion", "created": 0, "model": "gpt-4o",
              "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hello over TLS"},
                           "finish_reason": "stop"}],
              "usage": {"prompt_tokens": 1, "completion_tokens": 3, "total_tokens": 4}}


class OpenAI(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        body = json.dumps(COMPLETION).encode() if self.path == "/v1/chat/completions" else b"{}"
        self.send_response(200 if self.path == "/v1/chat/completions" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


with tempfile.TemporaryDirectory() as directory:
    made = certs.make_certificates(pathlib.Path(directory), ["api.openai.com"])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), OpenAI)
    server.socket = made.server_context().wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        os.environ["SSL_CERT_FILE"] = str(made.ca_file)
        os.environ.pop("SSL_CERT_DIR", None)
        client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}})
        answer = client.complete(request)
        assert answer.text_content() == "Hello over TLS", answer

        del os.environ["SSL_CERT_FILE"]
        try:
            unretried = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=RetryConfig.none())
            unretried.complete(request)
        except VantorError as error:
            assert "certificate" in str(error).lower(), error
        else:
            raise AssertionError("a peer that the system's trust store does not know was accepted")

        # The bind is of this namespace's mounts only; a user's run takes root for it through sudo,
        # as scripts/in-test-netns takes it to make the namespace.
        bind = ["mount", "--bind", str(made.ca_file), SYSTEM_BUNDLE]
        subprocess.run(bind if os.geteuid() == 0 else ["sudo", "--", *bind], check=True)
        answer = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}).complete(request)
        assert answer.text_content() == "Hello over TLS", answer
    finally:
        server.shutdown()
print("calls over TLS: answered with SSL_CERT_FILE and with the system bundle; an unknown CA refused")
