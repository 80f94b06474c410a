"""tessarin-cli upgrading a camera whose reboot never ends (cli_never_back.lan): the upgrade
itself goes through, then the command searches for the camera as long as --verify-timeout says
(ten minutes unless told; here 20 seconds), gives it up and ends with exit 5, done but not
verified.

Usage: cli_never_back_test.py PROGRAM
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])
LOST = "02:54:53:01:00:0A"


def test_a_device_that_never_comes_back_is_not_verified():
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "camera.package")
    with open(path, "wb") as file:
        file.write(bytes(range(256)) * 200)
    mark = log_mark()
    started = time.monotonic()
    result = CLI.run("upgrade", LOST, "--package", CLI.path_argument(path), "--wait", "2",
                     "--verify-timeout", "20", password="up-1")
    took = time.monotonic() - started
    assert result.returncode == 5, result
    assert f"{LOST}  upgraded, not verified: not seen again within 20 s" in (
        result.stdout.splitlines()), result.stdout
    assert result.stdout.splitlines()[-1] == (
        "1 device: 0 upgraded and verified, 1 not verified, 0 failed"), result.stdout
    # The package went through and the camera went down; the searches after it went unanswered
    # until the command gave up.
    assert [e["received"] for e in events_since(mark, "upgrade_data")] == [256 * 200]
    down = events_since(mark, "reboot")
    assert [e["phase"] for e in down] == ["down"], down
    # Searched for all of the 20 seconds, in rounds of two seconds, and not much longer.
    unanswered = events_since(mark, "unanswered")
    assert unanswered[-1]["time_ms"] - down[0]["time_ms"] >= 18_000, unanswered[-1]
    assert took < 60, took


def main():
    return run_tests([test_a_device_that_never_comes_back_is_not_verified])


if __name__ == "__main__":
    sys.exit(main())
