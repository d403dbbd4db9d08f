"""What a command in the test network namespace sees of the user it runs as: scripts/in-test-netns
takes the namespace through sudo for a user other than root, then runs the command as that user."""

from __future__ import annotations

import os
import pwd


def test_the_command_runs_under_its_users_name():
    # sudo sets USER and LOGNAME to root's; a tool naming files after the user (pytest's
    # /tmp/pytest-of-<user>) would then make root's, owned by the user, and refuse root's own run.
    name = pwd.getpwuid(os.getuid()).pw_name
    assert {variable: os.environ.get(variable, name) for variable in ("USER", "LOGNAME")} == \
        {"USER": name, "LOGNAME": name}
