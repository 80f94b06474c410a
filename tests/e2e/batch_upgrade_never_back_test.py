"""A batch in which one camera never comes back from its reboot and another never reboots
(batch_upgrade_never_back.lan): the others are verified while the dialog still waits for those
two, its rows saying what each shows and how long is left, and at the return limit the lost one
is marked "not seen again" and the stuck one "firmware unchanged". The return limit comes from
the settings file beside the program, set to a few seconds, as a site would set it.

Usage: batch_upgrade_never_back_test.py EXE INSPECTOR ARTIFACTS
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from batch_upgrade import IDC_BUPG_START, STATUS, batch_session, ended  # noqa: E402
from tessarin_e2e import devsim_events, run_tests  # noqa: E402
from upgrade_panel import package  # noqa: E402

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
LOST = "02:54:53:01:00:0A"
STUCK = "02:54:53:01:00:0C"
BACK = {"02:54:53:01:00:0B": "verified: firmware 4.1.46.5 \u2192 4.1.47.0",
        "02:54:53:02:00:14": "verified: firmware 4.1.9.5 \u2192 4.1.10.0"}
RETURN_LIMIT_S = 40
AWAY = re.compile(r"not answering, waiting for it to come back from its reboot "
                  r"\((\d+):(\d\d) left\)")
OLD_FIRMWARE = re.compile(r"answers with the old firmware 4\.1\.46\.5, waiting for its reboot "
                          r"\((\d+):(\d\d) left\)")


def program_with_return_limit(seconds):
    """A copy of the program beside a settings file of its own that sets the batch's return
    limit: the build's program, which other tests run meanwhile, keeps the default."""
    folder = tempfile.mkdtemp(prefix="never-back-", dir=os.environ.get("TMPDIR"))
    source = os.path.dirname(os.path.abspath(EXE))
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if name == "Skin" and os.path.isdir(path):
            shutil.copytree(path, os.path.join(folder, name))
        elif name.lower().endswith((".exe", ".dll")):
            shutil.copy2(path, folder)
    exe = os.path.join(folder, os.path.basename(EXE))
    with open(os.path.splitext(exe)[0] + ".INI", "w", newline="\r\n") as settings:
        settings.write(f"[BatchUpgrade]\nReturnLimitSeconds={seconds}\n")
    return exe


def seconds_left(pattern, text):
    match = pattern.fullmatch(text)
    return int(match[1]) * 60 + int(match[2]) if match else None


def test_devices_that_never_come_back_or_never_reboot_end_at_the_return_limit():
    exe = program_with_return_limit(RETURN_LIMIT_S)
    with batch_session(exe, INSPECTOR, ARTIFACTS, devices=4) as s:
        s.open([LOST, STUCK, *BACK])
        _, windows_path = package("camera.package", 200_000)
        s.fill(windows_path, "fleet", 4)
        s.press(IDC_BUPG_START)
        lost = []  # (time, status) of the lost camera's row, sample by sample

        def note(rows):
            lost.append((time.monotonic(), rows[LOST][STATUS]))

        # The others end verified while the lost camera is still awaited, its row saying so.
        samples = s.watch(lambda rows: all(rows[mac][STATUS] == text
                                           for mac, text in BACK.items()), timeout=180,
                          on_sample=note)
        rows = samples[-1]
        assert all(rows[mac][STATUS] == text for mac, text in BACK.items()), rows
        assert seconds_left(AWAY, rows[LOST][STATUS]) is not None, rows[LOST]
        down = [e for e in devsim_events("reboot") if e["mac"] == LOST]
        assert [e["phase"] for e in down] == ["down"], down

        # At the return limit the dialog gives both up.
        samples += s.watch(ended, timeout=4 * RETURN_LIMIT_S + 60, on_sample=note)
        rows = samples[-1]
        assert rows[LOST][STATUS] == (
            f"upgraded, not verified: not seen again within {RETURN_LIMIT_S} s"), rows[LOST]
        assert rows[STUCK][STATUS] == (
            "upgraded, not verified: firmware unchanged (4.1.46.5)"), rows[STUCK]
        assert all(rows[mac][STATUS] == text for mac, text in BACK.items()), rows
        assert s.summary() == "All 4 ended: 2 verified, 2 not verified, 0 failed", s.summary()

        # While they were awaited, each row said what the device showed, the time left counting
        # down within the limit.
        for mac, pattern in ((LOST, AWAY), (STUCK, OLD_FIRMWARE)):
            left = [seconds_left(pattern, r[mac][STATUS]) for r in samples]
            left = [t for t in left if t is not None]
            assert len(set(left)) >= 2, (mac, left)
            assert left == sorted(left, reverse=True), (mac, left)
            assert max(left) <= RETURN_LIMIT_S, (mac, left)
        stuck = [e for e in devsim_events("reboot") if e["mac"] == STUCK]
        assert stuck == [], stuck

        # The lost camera was awaited for the limit, not ten minutes: from the first round that
        # missed it (one round into the wait) to its end.
        first_away = next(t for t, status in lost if AWAY.fullmatch(status))
        given_up = next(t for t, status in lost if status.startswith("upgraded, not verified"))
        assert RETURN_LIMIT_S - 8 <= given_up - first_away <= RETURN_LIMIT_S + 5, (
            given_up - first_away)
        s.tool.screenshot("batch-upgrade-not-seen-again.png")
        s.tool.close_quickly()


if __name__ == "__main__":
    sys.exit(run_tests([
        test_devices_that_never_come_back_or_never_reboot_end_at_the_return_limit]))
