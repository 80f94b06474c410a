"""A batch in which one camera never comes back from its reboot (batch_upgrade_never_back.lan):
the others are verified while the dialog still searches for it, and after ten minutes it is
marked "not seen again".

Usage: batch_upgrade_never_back_test.py EXE INSPECTOR ARTIFACTS
"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from batch_upgrade import IDC_BUPG_START, STATUS, batch_session, ended  # noqa: E402
from tessarin_e2e import devsim_events, run_tests  # noqa: E402
from upgrade_panel import package  # noqa: E402

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
LOST = "02:54:53:01:00:0A"
BACK = {"02:54:53:01:00:0B": "verified: firmware 4.1.46.5 \u2192 4.1.47.0",
        "02:54:53:02:00:14": "verified: firmware 4.1.9.5 \u2192 4.1.10.0"}
SEARCHING = "searching until the device answers again"


def test_a_device_that_never_comes_back_is_not_seen_again_while_the_others_finish():
    with batch_session(EXE, INSPECTOR, ARTIFACTS, devices=3) as s:
        s.open([LOST, *BACK])
        _, windows_path = package("camera.package", 200_000)
        s.fill(windows_path, "fleet", 3)
        s.press(IDC_BUPG_START)

        # The others end verified while the lost camera is still being searched for.
        samples = s.watch(lambda rows: all(rows[mac][STATUS] == text
                                           for mac, text in BACK.items()), timeout=180)
        rows = samples[-1]
        assert all(rows[mac][STATUS] == text for mac, text in BACK.items()), rows
        assert rows[LOST][STATUS] == SEARCHING, rows[LOST]
        down = [e for e in devsim_events("reboot") if e["mac"] == LOST]
        assert [e["phase"] for e in down] == ["down"], down

        # Ten minutes after its end the dialog gives it up.
        samples = s.watch(ended, timeout=720)
        rows = samples[-1]
        assert rows[LOST][STATUS] == "not seen again", rows[LOST]
        assert all(rows[mac][STATUS] == text for mac, text in BACK.items()), rows
        assert s.summary() == "All 3 ended: 2 verified, 1 not verified, 0 failed", s.summary()
        unanswered = [e for e in devsim_events("unanswered") if e["mac"] == LOST]
        assert unanswered[-1]["time_ms"] - down[0]["time_ms"] >= 590_000, unanswered[-1]
        s.tool.screenshot("batch-upgrade-not-seen-again.png")
        s.tool.close_quickly()


if __name__ == "__main__":
    sys.exit(run_tests([
        test_a_device_that_never_comes_back_is_not_seen_again_while_the_others_finish]))
