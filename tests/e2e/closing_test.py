"""Closing the real window while everything works at once, on the test LAN (closing.lan): the
upgrade panel upgrading, a batch upgrade running and the batch address dialog verifying. The
program ends within the close limit: every worker is told at once, then all are waited for.

Usage: closing_test.py EXE INSPECTOR ARTIFACTS
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from batch_upgrade import (BATCH_TITLE, IDC_BUPG_LIST, IDC_BUPG_PACKAGE,  # noqa: E402
                           IDC_BUPG_PARALLEL, IDC_BUPG_PASSWORD, IDC_BUPG_START, STATUS)
from tessarin_e2e import (TITLE, list_rows, message_boxes, row_point, run_tests,  # noqa: E402
                          wait_until, xdotool)
from upgrade_panel import package, upgrade_session  # noqa: E402

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
PANEL_CAMERA = "02:54:53:0C:00:01"
BATCH_CAMERAS = ["02:54:53:0C:00:02", "02:54:53:0C:00:03"]
MOVING_CAMERAS = ["02:54:53:0C:00:04", "02:54:53:0C:00:05"]
WM_COMMAND = 0x0111
ID_LIST_MODIFY_SELECTED, ID_LIST_UPGRADE_SELECTED = 1103, 1104
MODIFY_TITLE = "Modify selected devices"
# The batch address dialog's controls.
BM_LIST, BM_FIRST_IP, BM_NETMASK, BM_GATEWAY, BM_PASSWORD, BM_MODIFY = (
    1201, 1205, 1207, 1209, 1225, 1226)
BM_STATUS = 4


def select(tool, macs):
    """Selects the rows of `macs`: a click, then Ctrl+clicks."""
    rows = [r[8] for r in list_rows(tool)]
    for n, mac in enumerate(macs):
        x, y = row_point(tool, rows.index(mac))
        keys = ("keydown", "ctrl", "click", "1", "keyup", "ctrl") if n else ("click", "1")
        xdotool("mousemove", str(x), str(y), *keys)
        time.sleep(0.3)


def open_batch(tool, macs, command, title):
    select(tool, macs)
    tool.inspect("post", "--title", TITLE, "--msg", str(WM_COMMAND), "--wparam", str(command))
    return tool.inspect("wait", "--title", title, "--timeout", "15000")[0]["hwnd"]


def statuses(tool, dialog, list_id, column):
    return [r["cells"][column] for r in tool.inspect("list", "--hwnd", str(dialog), "--id",
                                                     str(list_id)) if "row" in r]


def set_text(tool, dialog, control, text):
    tool.inspect("settext", "--hwnd", str(dialog), "--id", str(control), "--text", text)


def test_closing_with_the_panel_a_batch_upgrade_and_a_verification_at_work():
    with upgrade_session(EXE, INSPECTOR, ARTIFACTS, devices=5) as s:
        tool = s.tool
        # The panel uploads to a camera that never gives its final answer.
        _, panel_package = package("closing-panel.package", 50_000)
        s.start(PANEL_CAMERA, panel_package, "admin", "close-1")
        assert wait_until(lambda: s.bar() == 50, timeout=20), s.bar()

        # A batch upgrade of two cameras that do the same.
        upgrade = open_batch(tool, BATCH_CAMERAS, ID_LIST_UPGRADE_SELECTED, BATCH_TITLE)
        _, batch_package = package("closing-batch.package", 50_000)
        for control, text in ((IDC_BUPG_PACKAGE, batch_package), (IDC_BUPG_PASSWORD, "close-2"),
                              (IDC_BUPG_PARALLEL, "2")):
            set_text(tool, upgrade, control, text)
        tool.inspect("command", "--hwnd", str(upgrade), "--id", str(IDC_BUPG_START))
        assert wait_until(lambda: statuses(tool, upgrade, IDC_BUPG_LIST, STATUS) ==
                          ["upgrading"] * 2, timeout=30), statuses(tool, upgrade, IDC_BUPG_LIST,
                                                                   STATUS)

        # Two cameras moved to a /24 that leaves the PC out: their answers never come back, so
        # the verification searches on.
        modify = open_batch(tool, MOVING_CAMERAS, ID_LIST_MODIFY_SELECTED, MODIFY_TITLE)
        for control, text in ((BM_FIRST_IP, "10.77.5.10"), (BM_NETMASK, "255.255.255.0"),
                              (BM_GATEWAY, "10.77.5.254"), (BM_PASSWORD, "close-3")):
            set_text(tool, modify, control, text)
        tool.inspect("command", "--hwnd", str(modify), "--id", str(BM_MODIFY))
        assert wait_until(lambda: all(x.startswith("sent") for x in
                                      statuses(tool, modify, BM_LIST, BM_STATUS)),
                          timeout=20), statuses(tool, modify, BM_LIST, BM_STATUS)
        assert not message_boxes(tool), message_boxes(tool)

        # Still all at work when the window is told to close.
        assert s.bar() == 50
        assert statuses(tool, upgrade, IDC_BUPG_LIST, STATUS) == ["upgrading"] * 2
        path = tool.screenshot("closing-everything-at-work.png")
        print(f"screenshot before the close: {path}", flush=True)
        tool.close_quickly()


if __name__ == "__main__":
    sys.exit(run_tests([test_closing_with_the_panel_a_batch_upgrade_and_a_verification_at_work]))
