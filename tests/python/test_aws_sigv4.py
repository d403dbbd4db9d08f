"""Our SigV4 signer against botocore's on the same requests, through the vantor_sigv4 tool.

Each case is signed by both with the same credentials and time; the Authorization headers (and
so the canonical requests behind them) must be identical. URLs are written as a client sends
them: path segments and query values percent-encoded once, with upper-case hex.
"""

from __future__ import annotations

import datetime
import json
import subprocess
from unittest import mock

import pytest

botocore_auth = pytest.importorskip("botocore.auth")
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

KEY = "AKIDEXAMPLE"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
TOKEN = "IQoJb3JpZ2luX2VjEPT//////////wEaCXVzLWVhc3QtMSJ+a/b+c=="
TIME = datetime.datetime(2026, 3, 1, 8, 5, 9)
AMZ_TIME = "20260301T080509Z"

CASES = [
    pytest.param("POST", "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse",
                 {"Content-Type": "application/json", "Accept": "application/json"}, '{"messages":[]}', None, "us-east-1",
                 "bedrock", id="converse with a colon in the model id"),
    pytest.param("POST", "https://bedrock-runtime.eu-west-3.amazonaws.com/model/"
                 "arn%3Aaws%3Abedrock%3Aeu-west-3%3A123456789012%3Ainference-profile%2Feu.anthropic.claude/invoke",
                 {"Content-Type": "application/json"}, '{"a":"h\u00e9llo \u2603"}', TOKEN, "eu-west-3", "bedrock",
                 id="invoke an ARN with a session token and a non-ASCII body"),
    pytest.param("POST", "https://bedrock-runtime.us-west-2.amazonaws.com/model/m%20with%20spaces%7E/converse-stream",
                 {"Content-Type": "application/json", "X-Custom": "  a   b  "}, "{}", None, "us-west-2", "bedrock",
                 id="spaces and tilde in the id, white space in a header value"),
    pytest.param("GET", "https://example.amazonaws.com:8443/a/b/?z=1&a=%2F%20x&a=0&empty=",
                 {}, "", TOKEN, "ap-south-1", "service", id="query pairs, a port, a trailing slash"),
    pytest.param("POST", "https://sts.us-east-1.amazonaws.com/",
                 {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"},
                 "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fx", None, "us-east-1", "sts",
                 id="an STS form post"),
]


@pytest.fixture
def ours(build_dir):
    binary = build_dir / "vantor_sigv4"
    if not binary.exists():
        pytest.skip(f"{binary} is not built")

    def sign(method, url, headers, body, token, region, service):
        args = [str(binary), "--region", region, "--service", service, "--key", KEY, "--secret", SECRET,
                "--time", AMZ_TIME, "--data", body]
        if token:
            args += ["--token", token]
        for name, value in headers.items():
            args += ["--header", f"{name}: {value}"]
        done = subprocess.run([*args, method, url], capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    return sign


def botocore_authorization(method, url, headers, body, token, region, service):
    request = AWSRequest(method=method, url=url, headers=dict(headers), data=body.encode())
    with mock.patch("botocore.auth.get_current_datetime", return_value=TIME):
        botocore_auth.SigV4Auth(Credentials(KEY, SECRET, token), service, region).add_auth(request)
    return request.headers["Authorization"], request.headers["X-Amz-Date"], request.headers.get("X-Amz-Security-Token")


@pytest.mark.parametrize("method,url,headers,body,token,region,service", CASES)
def test_signature_matches_botocore(ours, method, url, headers, body, token, region, service):
    result = ours(method, url, headers, body, token, region, service)
    authorization, amz_date, security_token = botocore_authorization(method, url, headers, body, token, region, service)
    sent = {name.lower(): value for name, value in result["headers"]}
    assert sent["x-amz-date"] == amz_date
    assert sent.get("x-amz-security-token") == security_token
    assert result["authorization"] == authorization, result["canonical_request"]
    assert sent["authorization"] == authorization
