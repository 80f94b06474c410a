"""tessarin-cli upgrading firmware on the test LAN of cli_upgrade.lan: three devices at once, one
per mechanism, each verified by its new firmware version; a device that comes back unchanged;
a device that refuses the package; and the refusals that send no package at all.

Usage: cli_upgrade_test.py PROGRAM   (tessarin-cli, or tessarin-cli.exe to run under Wine)
"""

import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from cli_e2e import Cli, events_since, log_mark  # noqa: E402
from tessarin_e2e import run_tests  # noqa: E402

CLI = Cli(sys.argv[1])

WATCH = "02:54:53:01:00:0A"
POLL = "02:54:53:02:00:14"
LIBRARY = "02:54:53:03:00:1E"
STUBBORN = "02:54:53:01:00:0B"
REFUSING = "02:54:53:01:00:0C"
FLEET = "fleet"  # the password of the first three

# What a package transfer leaves in devsim's log, by mechanism.
TRANSFER_EVENTS = ("upgrade_command", "library_hello", "library_package_begin")


def package(name, size):
    """A package file in the run's scratch folder; its path as the program takes it."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), name)
    with open(path, "wb") as file:
        file.write(bytes((i * 7 + 3) % 251 for i in range(size)))
    return path, CLI.path_argument(path)


def progress(stderr):
    """The "MAC PERCENT" lines of the progress, by MAC, in order."""
    seen = {}
    for line in stderr.splitlines():
        match = re.fullmatch(r"([0-9A-F:]{17}) (-?\d+)", line)
        if match:
            seen.setdefault(match[1], []).append(int(match[2]))
    return seen


def results(stdout):
    """The result line of each device: "MAC  what happened"."""
    return dict(re.findall(r"(?m)^([0-9A-F:]{17})  (.+)$", stdout))


def transfers_since(mark):
    return [e for name in TRANSFER_EVENTS for e in events_since(mark, name)]


def test_three_mechanisms_side_by_side_each_verified():
    path, argument = package("HX_4.1_build7.package", 200_000)
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    mark = log_mark()
    result = CLI.run("upgrade", WATCH, POLL, LIBRARY, "--package", argument, "--parallel", "3",
                     "--wait", "2", password=FLEET)
    assert result.returncode == 0, result
    done = results(result.stdout)
    assert done == {
        WATCH: "verified: firmware 4.1.46.5 \u2192 4.1.47.0",
        POLL: "verified: firmware 4.1.9.5 \u2192 4.1.10.0",
        LIBRARY: "verified: firmware 4.1.9.5+HX200 \u2192 4.1.9.6+HX200",
    }, result.stdout
    assert result.stdout.splitlines()[-1] == "3 devices: 3 upgraded and verified, 0 failed"
    # No terminal: one line per change of whole percent, rising to 100, for each device, on
    # standard error; standard output holds the results alone.
    for mac, percents in progress(result.stderr).items():
        assert percents[-1] == 100 and percents == sorted(percents), (mac, percents)
        assert all(a != b for a, b in zip(percents, percents[1:])), (mac, percents)
    assert set(progress(result.stderr)) == {WATCH, POLL, LIBRARY}
    assert not progress(result.stdout) and "\x1b" not in result.stderr, result
    # Each on its own connection, all at once: every transfer began before any device rebooted.
    begun = [e["time_ms"] for e in events_since(mark, "upgrade_command")] + [
        e["time_ms"] for e in events_since(mark, "library_hello")]
    first_reboot = min(e["time_ms"] for e in events_since(mark, "reboot"))
    assert len(begun) == 3 and max(begun) < first_reboot, (begun, first_reboot)
    # The package arrived whole, each mechanism its own way.
    data = {e["mac"]: e for e in events_since(mark, "upgrade_data")}
    assert data[WATCH]["sha256"] == digest and data[POLL]["sha256"] == digest
    installed = [e for e in events_since(mark, "library_package") if e["mac"] == LIBRARY]
    assert [(e["sha256"], e["outcome"]) for e in installed] == [(digest, "installing")]
    assert [e["size"] for e in events_since(mark, "upgrade_size")] == [200_000]


def test_a_device_back_with_its_old_firmware_is_not_verified():
    _, argument = package("camera.package", 50_000)
    result = CLI.run("upgrade", STUBBORN, "--package", argument, "--wait", "2", password="up-4")
    assert result.returncode == 5, result
    assert results(result.stdout)[STUBBORN] == (
        "upgraded, not verified: firmware unchanged (4.2.0.12)"), result.stdout


def test_a_device_that_refuses_the_package_failed():
    _, argument = package("camera.package", 50_000)
    result = CLI.run("upgrade", REFUSING, "--package", argument, "--wait", "2", password="up-5")
    assert result.returncode == 1, result
    assert results(result.stdout)[REFUSING] == (
        "failed: Upload file failed! (code 7: the device's code)"), result.stdout
    assert result.stdout.splitlines()[-1] == "1 device: 0 upgraded and verified, 1 failed"


def test_refusals_before_any_transfer():
    _, fitting = package("HX_4.1_build7.package", 1_000)
    _, other = package("HY_4.1_build7.package", 1_000)
    deep = os.path.join(os.environ.get("TMPDIR", "/tmp"), "d" * 200, "e" * 60)
    os.makedirs(deep, exist_ok=True)
    _, too_long = package(os.path.join(deep, "HX_4.1_build7.package"), 1_000)
    cases = [
        # The wrong password for one of them: nothing goes to any.
        ((WATCH, POLL, LIBRARY, "--package", fitting), "wrong", 4, "Password error!"),
        ((WATCH, "02:54:53:09:09:09", "--package", fitting), FLEET, 3, "02:54:53:09:09:09"),
        # The library device's firmware does not fit the name.
        ((WATCH, LIBRARY, "--package", other), FLEET, 2, "Upgrade package error!"),
        ((LIBRARY, "--package", too_long), FLEET, 2, "too long"),
    ]
    for args, password, code, said in cases:
        mark = log_mark()
        result = CLI.run("upgrade", *args, "--wait", "2", password=password)
        assert result.returncode == code and said in result.stderr, (args, result)
        assert not transfers_since(mark), (args, transfers_since(mark))


def test_ctrl_c_stops_the_batch_and_says_what_ended():
    if CLI.wine:
        return  # SIGINT reaches the native program only
    _, argument = package("HX_4.1_build7.package", 200_000)
    # One at a time: the first is under way when Ctrl+C comes, the others have not begun.
    process = CLI.start("upgrade", WATCH, POLL, LIBRARY, "--package", argument, "--parallel", "1",
                        "--wait", "1", password=FLEET)
    code, stdout, stderr = CLI.interrupt(process, after=3)
    assert code == 130, (code, stdout, stderr)
    done = results(stdout)
    assert set(done) == {WATCH, POLL, LIBRARY}, stdout
    assert "stopped" in done[WATCH], stdout
    assert done[POLL] == done[LIBRARY] == "not started: stopped", stdout
    assert stdout.splitlines()[-1].startswith("3 devices: "), stdout


def main():
    return run_tests([
        test_three_mechanisms_side_by_side_each_verified,
        test_a_device_back_with_its_old_firmware_is_not_verified,
        test_a_device_that_refuses_the_package_failed,
        test_refusals_before_any_transfer,
        test_ctrl_c_stops_the_batch_and_says_what_ended,
    ])


if __name__ == "__main__":
    sys.exit(main())
