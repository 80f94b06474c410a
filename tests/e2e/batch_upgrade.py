"""The batch upgrade dialog driven as an installer drives it: search, select rows of the device
list, open "Upgrade selected..." and fill the dialog, then watch each device's row."""

import contextlib
import time

from tessarin_e2e import TITLE, list_rows, row_point, searched_tool, xdotool

BATCH_TITLE = "Upgrade selected devices"
WM_COMMAND = 0x0111
ID_LIST_UPGRADE_SELECTED = 1104
IDC_BUPG_LIST = 1301
IDC_BUPG_PACKAGE = 1303
IDC_BUPG_USERNAME = 1306
IDC_BUPG_PASSWORD = 1308
IDC_BUPG_PARALLEL = 1310
IDC_BUPG_START = 1312
IDC_BUPG_CANCEL = 1313
IDC_BUPG_SUMMARY = 1315
# The columns of the dialog's rows.
MAC, ADDRESS, NAME, MECHANISM, PROGRESS, STATUS = range(6)
# The steps of a device that runs.
RUNNING = ("checking the user name and password", "upgrading",
           "searching until the device answers again")


class BatchSession:
    """The tool started and a search made that found `devices` rows."""

    def __init__(self, exe, inspector, artifacts, devices):
        self.tool = searched_tool(exe, inspector, artifacts, devices)

    def open(self, macs):
        """Selects the rows of `macs` (a click, then Ctrl+clicks) and opens the dialog."""
        rows = [r[8] for r in list_rows(self.tool)]
        for n, mac in enumerate(macs):
            x, y = row_point(self.tool, rows.index(mac))
            if n == 0:
                xdotool("mousemove", str(x), str(y), "click", "1")
            else:
                xdotool("mousemove", str(x), str(y), "keydown", "ctrl", "click", "1",
                        "keyup", "ctrl")
            time.sleep(0.3)
        selected = self.tool.inspect("list", "--title", TITLE, "--id", "1000")[0]["selection"]
        assert sorted(rows[i] for i in selected) == sorted(macs), selected
        self.tool.inspect("post", "--title", TITLE, "--msg", str(WM_COMMAND),
                          "--wparam", str(ID_LIST_UPGRADE_SELECTED))
        self.dialog = self.tool.inspect("wait", "--title", BATCH_TITLE,
                                        "--timeout", "15000")[0]["hwnd"]

    def fill(self, package, password, at_once, user="admin"):
        for control, text in ((IDC_BUPG_PACKAGE, package), (IDC_BUPG_USERNAME, user),
                              (IDC_BUPG_PASSWORD, password), (IDC_BUPG_PARALLEL, str(at_once))):
            self.tool.inspect("settext", "--hwnd", str(self.dialog), "--id", str(control),
                              "--text", text)

    def press(self, control):
        self.tool.inspect("command", "--hwnd", str(self.dialog), "--id", str(control))

    def rows(self):
        """The dialog's rows as lists of cell texts, by MAC."""
        records = self.tool.inspect("list", "--hwnd", str(self.dialog), "--id",
                                    str(IDC_BUPG_LIST))
        return {r["cells"][MAC]: r["cells"] for r in records if "row" in r}

    def summary(self):
        """The line under the rows that counts how the devices ended."""
        return [c for c in self.tool.inspect("controls", "--hwnd", str(self.dialog))
                if c["id"] == IDC_BUPG_SUMMARY][0]["text"]

    def watch(self, until, timeout, on_sample=None):
        """Samples the rows every 0.3 s until `until(rows)` holds; returns every sample."""
        samples = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            rows = self.rows()
            samples.append(rows)
            if on_sample:
                on_sample(rows)
            if until(rows):
                break
            time.sleep(0.3)
        return samples


# What a row says while the searches wait for its device to come back from its reboot.
AWAITED = ("answers with the old firmware ", "not answering, waiting for it to come back")


def ended(rows):
    return all(r[STATUS] not in RUNNING and r[STATUS] != "waiting"
               and not r[STATUS].startswith(AWAITED) for r in rows.values())


@contextlib.contextmanager
def batch_session(exe, inspector, artifacts, devices):
    """A BatchSession for a `with` block; a tool the block left running is ended after it."""
    session = BatchSession(exe, inspector, artifacts, devices)
    try:
        yield session
    finally:
        session.tool.stop()
