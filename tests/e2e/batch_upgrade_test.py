"""Batch upgrades through the real window on the test LAN (batch_upgrade.lan): six devices of
the three mechanisms, at most three at once, each verified after its reboot, with a camera whose
password is not the batch's failing alone; and the window closed in the middle of a batch.

Usage: batch_upgrade_test.py EXE INSPECTOR ARTIFACTS
"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from batch_upgrade import (IDC_BUPG_START, MECHANISM, PROGRESS, RUNNING,  # noqa: E402
                           STATUS, batch_session, ended)
from tessarin_e2e import devsim_events, run_tests, wait_until  # noqa: E402
from upgrade_panel import package  # noqa: E402

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]

# The six devices with the batch's password: MAC -> (mechanism, firmware before, after).
FLEET = {
    "02:54:53:01:00:0A": ("TCP upload, reboot watch", "4.1.46.5", "4.1.47.0"),
    "02:54:53:01:00:0B": ("TCP upload, reboot watch", "4.1.46.5", "4.1.47.0"),
    "02:54:53:02:00:14": ("TCP upload, progress poll", "4.1.9.5", "4.1.10.0"),
    "02:54:53:02:00:15": ("TCP upload, progress poll", "4.1.9.5", "4.1.10.0"),
    "02:54:53:03:00:1E": ("client library", "4.1.9.5+HX200", "4.1.9.6+HX200"),
    "02:54:53:03:00:1F": ("client library", "4.1.9.5+HX200", "4.1.9.6+HX200"),
}
OWN_PASSWORD = "02:54:53:01:00:0C"


def percent(cell):
    return int(cell.rstrip("%")) if cell else None


def test_six_devices_three_at_once_each_verified_and_a_wrong_password_fails_alone():
    with batch_session(EXE, INSPECTOR, ARTIFACTS, devices=7) as s:
        macs = list(FLEET) + [OWN_PASSWORD]
        s.open(macs)
        rows = s.rows()
        assert sorted(rows) == sorted(macs), rows
        for mac, (mechanism, _, _) in FLEET.items():
            assert rows[mac][MECHANISM] == mechanism, rows[mac]
        assert all(r[STATUS] == "" and r[PROGRESS] == "" for r in rows.values()), rows

        path, windows_path = package("HX_4.1_build7.package", 400_000)
        s.fill(windows_path, "fleet", 3)
        s.press(IDC_BUPG_START)

        # Each device's bar as it was seen, and how many devices ran at once.
        bars = {mac: [] for mac in macs}
        most_at_once = [0]
        screenshot = []
        previous = [None]

        def sample(rows):
            running = [mac for mac, r in rows.items() if r[STATUS] in RUNNING]
            # The rows are read one by one, so one reading can hold a device that has just ended
            # beside the one that started after it. Two readings with the same states are a true
            # picture: states only move forward.
            states = {mac: r[STATUS] for mac, r in rows.items()}
            if states == previous[0]:
                most_at_once[0] = max(most_at_once[0], len(running))
            previous[0] = states
            for mac, r in rows.items():
                value = percent(r[PROGRESS])
                if value is not None and (not bars[mac] or bars[mac][-1] != value):
                    bars[mac].append(value)
            moving = [mac for mac in running if 0 < (percent(rows[mac][PROGRESS]) or 0) < 100]
            if not screenshot and len(moving) >= 2:
                screenshot.append(s.tool.screenshot("batch-upgrade-mid-work.png"))

        s.watch(ended, timeout=400, on_sample=sample)
        rows = s.rows()
        print("most at once:", most_at_once[0], "screenshot:", screenshot, flush=True)
        for mac, (_, before, after) in FLEET.items():
            assert rows[mac][STATUS] == f"verified: firmware {before} \u2192 {after}", rows[mac]
            assert rows[mac][PROGRESS] == "100%", rows[mac]
            # The bar went up, never back, through values between the ends.
            assert bars[mac] == sorted(bars[mac]) and bars[mac][-1] == 100, (mac, bars[mac])
            assert any(0 < value < 100 for value in bars[mac]), (mac, bars[mac])
        assert rows[OWN_PASSWORD][STATUS] == "Password error!", rows[OWN_PASSWORD]
        assert rows[OWN_PASSWORD][PROGRESS] == "", rows[OWN_PASSWORD]
        assert 1 < most_at_once[0] <= 3, most_at_once[0]
        assert screenshot, "two bars were seen moving at once"
        assert wait_until(lambda: s.summary() == (
            "All 7 ended: 6 verified, 0 not verified, 1 failed"), timeout=5), s.summary()

        # Each of the six got the whole package once; the camera with its own password got
        # nothing but the credential check, and every one of the six went down and came back.
        received = {}
        for event in devsim_events("upgrade_data") + devsim_events("library_package"):
            received.setdefault(event["mac"], []).append(event["received"])
        assert received == {mac: [400_000] for mac in FLEET}, received
        reboots = {}
        for event in devsim_events("reboot"):
            reboots.setdefault(event["mac"], []).append(event["phase"])
        assert reboots == {mac: ["down", "up"] for mac in FLEET}, reboots
        s.tool.screenshot("batch-upgrade-done.png")
        s.tool.close()


def test_closing_the_window_mid_batch_ends_the_program():
    with batch_session(EXE, INSPECTOR, ARTIFACTS, devices=7) as s:
        macs = list(FLEET)
        s.open(macs)
        _, windows_path = package("HX_4.1_big.package", 8 * 1024 * 1024)
        s.fill(windows_path, "fleet", 3)
        s.press(IDC_BUPG_START)
        # Three devices at work, one of them with its bar on the way.
        assert wait_until(lambda: any(r[STATUS] in RUNNING and 0 < (percent(r[PROGRESS]) or 0) < 100
                                      for r in s.rows().values()), timeout=60)
        s.tool.screenshot("batch-upgrade-closing.png")
        s.tool.close_quickly()


def main():
    return run_tests([test_six_devices_three_at_once_each_verified_and_a_wrong_password_fails_alone,
                      test_closing_the_window_mid_batch_ends_the_program])


if __name__ == "__main__":
    sys.exit(main())
