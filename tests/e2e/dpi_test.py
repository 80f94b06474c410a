"""The windows at the display scale of the run (TESSARIN_DPI, which testlan's Wine prefix takes),
read from outside: in the main window, the upgrade panel and both batch dialogs no two visible
controls overlap, every edit's text stands whole where the edit itself lays it out, and the
address fields show 255.255.255.255 whole. (The labels' and buttons' texts are measured in their
own fonts by the window tests, in-process: another process cannot read those fonts.) The
screenshots are kept as main-window-<percent>.png and batch-*-<percent>.png."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import TITLE, row_point, run_tests, searched_tool, xdotool  # noqa: E402

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
DPI = int(os.environ.get("TESSARIN_DPI", "96"))
PERCENT = DPI * 100 // 96
WM_COMMAND = 0x0111
WM_CLOSE = 0x0010
ID_LIST_MODIFY_SELECTED = 1103
ID_LIST_UPGRADE_SELECTED = 1104
MAIN_ADDRESSES = (1005, 1006, 1007, 1010)
PANEL_TAB = 1003
BATCH_MODIFY = ("Modify selected devices", (1205, 1207, 1209, 1211))
BATCH_UPGRADE = ("Upgrade selected devices", ())
DEVICES = 11


def cut_texts(controls):
    """The visible single-line edits whose last character does not stand whole inside the
    margins: it begins less than one character's advance before the right margin (the digits of
    an address field are all one width; for other texts the advance of the one before stands
    in for it)."""
    cut = []
    for c in controls:
        lefts = c.get("char_left")
        if not c["visible"] or not lefts:
            continue
        width = c["client_size"][0] - c["margins"][1]
        advance = lefts[-1] - lefts[-2] if len(lefts) > 1 else 0
        if lefts[0] < c["margins"][0] - 1 or lefts[-1] + advance > width:
            cut.append((c["id"], c["text"], lefts, c["client_size"], c["margins"]))
    return cut


def overlaps(controls, path):
    """Pairs of visible controls side by side under the same parent that overlap."""
    shown = [c for c in controls if c["visible"] and c["path"] == path
             and c["rect"][2] > c["rect"][0] and c["rect"][3] > c["rect"][1]]
    found = []
    for i, a in enumerate(shown):
        for b in shown[i + 1:]:
            if (a["rect"][0] < b["rect"][2] and b["rect"][0] < a["rect"][2]
                    and a["rect"][1] < b["rect"][3] and b["rect"][1] < a["rect"][3]):
                found.append((a["id"], b["id"]))
    return found


def check_window(tool, window, addresses, path=()):
    """`window` is a --title or --hwnd pair; `path` the ids down to the part that is checked."""
    for address in addresses:
        tool.inspect("settext", *window, "--id", str(address), "--text", "255.255.255.255")
    time.sleep(0.3)
    controls = tool.inspect("controls", *window)
    part = [c for c in controls if c["path"][:len(path)] == list(path)]
    assert not cut_texts(part), cut_texts(part)
    assert not overlaps(controls, list(path)), overlaps(controls, list(path))
    for address in addresses:
        field = [c for c in controls if c["id"] == address and c["class"] == "SysIPAddress32"][0]
        assert field["text"] == "255.255.255.255", field
        edits = [c for c in controls if c["path"][-1:] == [address] and c["class"] == "Edit"]
        assert [e["text"] for e in edits] == ["255"] * 4, edits
        assert all(e.get("char_left") for e in edits), edits
        assert not cut_texts(edits), cut_texts(edits)
    return controls


def test_every_window_shows_its_texts_whole_at_this_scale():
    tool = searched_tool(EXE, INSPECTOR, ARTIFACTS, DEVICES)
    try:
        check_window(tool, ("--title", TITLE), MAIN_ADDRESSES)
        tool.screenshot(f"main-window-{PERCENT}.png")

        tool.click(PANEL_TAB)
        time.sleep(0.3)
        controls = tool.inspect("controls", "--title", TITLE)
        panel = [c for c in controls if c["path"] == [] and c["class"] == "#32770"][0]
        check_window(tool, ("--title", TITLE), (), (panel["id"],))

        x, y = row_point(tool, 0)
        xdotool("mousemove", str(x), str(y), "click", "1", "key", "ctrl+a")
        time.sleep(0.3)
        for command, (title, addresses) in ((ID_LIST_MODIFY_SELECTED, BATCH_MODIFY),
                                            (ID_LIST_UPGRADE_SELECTED, BATCH_UPGRADE)):
            tool.inspect("post", "--title", TITLE, "--msg", str(WM_COMMAND),
                         "--wparam", str(command))
            hwnd = str(tool.inspect("wait", "--title", title, "--timeout", "15000")[0]["hwnd"])
            time.sleep(0.5)
            check_window(tool, ("--hwnd", hwnd), addresses)
            tool.screenshot(f"{'batch-modify' if addresses else 'batch-upgrade'}-{PERCENT}.png")
            tool.inspect("post", "--hwnd", hwnd, "--msg", str(WM_CLOSE))
            tool.inspect("gone", "--hwnd", hwnd, "--timeout", "10000")
    finally:
        tool.stop()


if __name__ == "__main__":
    sys.exit(run_tests([test_every_window_shows_its_texts_whole_at_this_scale]))
