"""The batch address dialog through the real window on the test LAN: ten cameras re-addressed at
once, each verified by a new search; a camera with another password that fails alone; and the
window closed while the batch verifies."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import (Tool, devsim_events, header_point, list_rows,  # noqa: E402
                          message_boxes, row_point, run_tests, wait_until, xdotool)

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
DIALOG = "Modify selected devices"
WM_COMMAND = 0x0111
ID_LIST_MODIFY_SELECTED = 1103
# The dialog's controls.
LIST, FIRST_IP, GATEWAY, PASSWORD, MODIFY, STATE = 1201, 1205, 1209, 1225, 1226, 1227
# The dialog's columns.
MAC, PRESENT, NEW, STATUS = 0, 2, 3, 4
CAMERAS = [f"02:54:53:0B:00:{n:02X}" for n in range(1, 11)]
OTHER_PASSWORD = "02:54:53:0B:00:0B"
PC_ADDRESSES = set(os.environ.get("TESSARIN_LAN_PC_ADDRESSES", "10.77.0.1 10.78.0.1").split())


class Session:
    """The tool with the eleven devices searched and sorted by IP address (at first the ten
    cameras at 10.77.1.10 to .19, then the one with the other password at 10.77.1.30)."""

    def __init__(self):
        self.tool = Tool(EXE, INSPECTOR, ARTIFACTS)
        self.tool.wait_for_window()
        time.sleep(0.5)
        self.tool.click(1001)
        assert wait_until(lambda: len(list_rows(self.tool)) == 11, timeout=15), list_rows(self.tool)
        time.sleep(0.5)
        x, y = header_point(self.tool, 4)
        xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(0.4)

    def open_batch(self, rows):
        """Selects the first `rows` rows (a click, then a shift-click) and opens the dialog from
        the list's command."""
        x, y = row_point(self.tool, 0)
        xdotool("mousemove", str(x), str(y), "click", "1")
        x, y = row_point(self.tool, rows - 1)
        xdotool("mousemove", str(x), str(y), "keydown", "shift", "click", "1", "keyup", "shift")
        time.sleep(0.3)
        self.tool.inspect("post", "--title", "Tessarin", "--msg", str(WM_COMMAND),
                          "--wparam", str(ID_LIST_MODIFY_SELECTED))
        self.tool.inspect("wait", "--title", DIALOG, "--timeout", "10000")
        time.sleep(0.5)

    def set(self, control_id, text):
        self.tool.inspect("settext", "--title", DIALOG, "--id", str(control_id), "--text", text)

    def rows(self):
        return [r["cells"] for r in self.tool.inspect("list", "--title", DIALOG, "--id", str(LIST))
                if "row" in r]

    def state(self):
        controls = self.tool.inspect("controls", "--title", DIALOG)
        return [c for c in controls if c["id"] == STATE][0]["text"]

    def modify(self, first, gateway, password):
        self.set(FIRST_IP, first)
        self.set(GATEWAY, gateway)
        self.set(PASSWORD, password)
        self.tool.inspect("command", "--title", DIALOG, "--id", str(MODIFY))

    def wait_statuses(self, done, timeout):
        return wait_until(lambda: done([r[STATUS] for r in self.rows()]), timeout=timeout,
                          interval=0.3)

    def close(self):
        self.tool.close()


def modifies():
    return devsim_events("modify")


FINAL = ("verified", "not seen with the new settings within 15 s")


def test_ten_devices_readdressed_at_once_each_verified():
    s = Session()
    try:
        s.open_batch(10)
        rows = s.rows()
        assert [r[MAC] for r in rows] == CAMERAS, rows
        assert [r[PRESENT] for r in rows] == [f"10.77.1.{10 + n}" for n in range(10)]
        s.set(FIRST_IP, "10.77.5.10")
        time.sleep(0.5)
        assert [r[NEW] for r in s.rows()] == [f"10.77.5.{10 + n}" for n in range(10)], s.rows()

        before = len(modifies())
        s.modify("10.77.5.10", "10.77.5.254", "Hall-1")
        # Sent, and not yet verified: the statuses wait for the search.
        assert s.wait_statuses(lambda st: all(x.startswith("sent") for x in st), timeout=20), \
            s.rows()
        path = s.tool.screenshot("batch-modify-verifying.png")
        print(f"screenshot while verifying: {path}", flush=True)
        assert not message_boxes(s.tool), message_boxes(s.tool)

        # One request per device from every local address, with its own new address.
        sent = wait_until(lambda: len(modifies()) - before >= 10 * len(PC_ADDRESSES), timeout=5)
        assert sent, modifies()[before:]
        for n, mac in enumerate(CAMERAS):
            requests = [m for m in modifies()[before:] if m["mac"] == mac]
            assert {m["from"].split(":")[0] for m in requests} == PC_ADDRESSES, requests
            for request in requests:
                assert request["current_address"] == f"10.77.1.{10 + n}"
                assert (request["ip"], request["mask"], request["gateway"], request["dns"]) == \
                    (f"10.77.5.{10 + n}", "255.255.0.0", "10.77.5.254", "10.77.0.253")
                assert (request["http_port"], request["rtsp_port"], request["mobile_port"]) == \
                    (80, 554, 8000)

        assert s.wait_statuses(lambda st: all(x in FINAL for x in st), timeout=30), s.rows()
        assert [r[STATUS] for r in s.rows()] == ["verified"] * 10, s.rows()
        assert s.state() == "10 of 10 devices verified.", s.state()
        # The main window searched again: its list shows every new address.
        new = {mac: f"10.77.5.{10 + n}" for n, mac in enumerate(CAMERAS)}
        assert wait_until(lambda: {r[8]: r[4] for r in list_rows(s.tool)
                                   if r[8] in new} == new, timeout=15), list_rows(s.tool)
        path = s.tool.screenshot("batch-modify-verified.png")
        print(f"screenshot after the verification: {path}", flush=True)
    finally:
        s.close()


def test_a_wrong_password_fails_that_device_alone():
    s = Session()
    try:
        s.open_batch(11)
        assert sorted(r[MAC] for r in s.rows()) == CAMERAS + [OTHER_PASSWORD], s.rows()
        before = len(modifies())
        s.modify("10.77.6.10", "10.77.6.254", "Hall-1")
        # The device with the other password is told at once; the others once a search saw them.
        assert s.wait_statuses(lambda st: sum(x in FINAL for x in st) == 10, timeout=40), s.rows()
        statuses = {r[MAC]: r[STATUS] for r in s.rows()}
        assert statuses == {**{mac: "verified" for mac in CAMERAS},
                            OTHER_PASSWORD: "Password error!"}, statuses
        assert not [m for m in modifies()[before:] if m["mac"] == OTHER_PASSWORD]
        assert s.state() == "10 of 10 devices verified.", s.state()
        check = [h for h in devsim_events("http") if h["mac"] == OTHER_PASSWORD][-1]
        assert check["status"] != 200, check
    finally:
        s.close()


def test_closing_the_window_while_the_batch_verifies_ends_the_program():
    s = Session()
    try:
        s.open_batch(3)
        s.modify("10.77.7.10", "10.77.7.254", "Hall-1")
        assert s.wait_statuses(lambda st: any(x.startswith("sent") for x in st), timeout=20), \
            s.rows()
        s.tool.close_quickly()
    finally:
        s.tool.stop()


if __name__ == "__main__":
    sys.exit(run_tests([test_ten_devices_readdressed_at_once_each_verified,
                        test_a_wrong_password_fails_that_device_alone,
                        test_closing_the_window_while_the_batch_verifies_ends_the_program]))
