"""The device list's work on several rows, from outside: Ctrl and Shift clicks and Ctrl+A
select several rows, the context menu opens by a right click, by the menu key and by Shift+F10,
"Export list…" writes the rows through the save dialog into a CSV file, and Ctrl+F goes to the
filter box that narrows the rows, in a maximised window."""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import (list_rows, row_point, run_tests, searched_tool,  # noqa: E402
                          wait_until, xdotool, xdotool_output)

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]
DEVICES = 4
MENU_ENTRIES = 7


def selected_rows(tool):
    records = tool.inspect("list", "--title", "Tessarin", "--id", "1000")
    return [r["row"] for r in records if "row" in r and r.get("selected")]


def menus(tool):
    return [w for w in tool.inspect("windows") if w["class"] == "#32768"]


def click_row(tool, row, *keys):
    x, y = row_point(tool, row)
    xdotool("mousemove", str(x), str(y))
    for key in keys:
        xdotool("keydown", key)
    xdotool("click", "1")
    for key in reversed(keys):
        xdotool("keyup", key)
    time.sleep(0.3)


def close_menu(tool):
    xdotool("key", "Escape")
    assert wait_until(lambda: not menus(tool), timeout=5), "the menu closes"


def test_selection_and_the_menu_by_mouse_and_keys():
    tool = searched_tool(EXE, INSPECTOR, ARTIFACTS, DEVICES)
    try:
        click_row(tool, 0)
        click_row(tool, 2, "ctrl")
        assert selected_rows(tool) == [0, 2]
        click_row(tool, 3, "shift")
        assert selected_rows(tool) == [2, 3]
        click_row(tool, 1)
        assert selected_rows(tool) == [1]
        assert tool.controls()[1005]["text"] == list_rows(tool)[1][4], "a click fills the form"
        click_row(tool, 3, "ctrl")

        # A right click on a selected row keeps the selection and opens the menu there.
        x, y = row_point(tool, 3)
        xdotool("mousemove", str(x), str(y), "click", "3")
        shown = wait_until(lambda: menus(tool), timeout=5)
        assert len(shown) == 1, shown
        left, top = shown[0]["rect"][:2]
        assert abs(left - x) <= 2 and abs(top - y) <= 2, (shown[0]["rect"], x, y)
        assert selected_rows(tool) == [1, 3]
        tool.screenshot("list-context-menu.png")
        close_menu(tool)

        # From the keyboard, with the list focused.
        for keys in ("Menu", "shift+F10"):
            xdotool("key", keys)
            assert wait_until(lambda: menus(tool), timeout=5), f"{keys} opens the menu"
            close_menu(tool)

        xdotool("key", "ctrl+a")
        assert wait_until(lambda: selected_rows(tool) == list(range(DEVICES)), timeout=5), \
            selected_rows(tool)
    finally:
        tool.close()


def test_export_list_writes_the_rows_through_the_save_dialog():
    tool = searched_tool(EXE, INSPECTOR, ARTIFACTS, DEVICES)
    folder = tempfile.mkdtemp(prefix="tessarin-export-")
    try:
        x, y = row_point(tool, 0)
        xdotool("mousemove", str(x), str(y), "click", "3")
        menu = wait_until(lambda: menus(tool), timeout=5)[0]
        left, top, right, bottom = menu["rect"]
        entry = (bottom - top) / MENU_ENTRIES
        xdotool("mousemove", str((left + right) // 2), str(int(top + entry * 2.5)), "click", "1")

        def save_dialog():
            return [w for w in tool.inspect("windows") if w["class"] == "#32770"
                    and w["title"] != "Tessarin"]

        assert wait_until(save_dialog, timeout=10), "the save dialog opens"
        time.sleep(0.5)
        target = os.path.join(folder, "site devices")  # the dialog adds .csv
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "20", "Z:" + target.replace("/", "\\"))
        xdotool("key", "Return")
        path = target + ".csv"
        assert wait_until(lambda: os.path.exists(path), timeout=10), os.listdir(folder)
        tool.screenshot("list-exported.png")

        with open(path, "rb") as csv:
            content = csv.read()
        assert content.startswith(b"\xef\xbb\xbf"), content[:20]
        lines = content[3:].decode("utf-8").split("\r\n")
        assert lines[0].startswith("Index,Model,Device Name,Firmware Version,IP address,"), lines
        assert lines[-1] == "", "every record ends with CRLF"
        rows = list_rows(tool)
        assert [line.split(",")[4] for line in lines[1:-1]] == [row[4] for row in rows], lines
        assert os.listdir(folder) == ["site devices.csv"], os.listdir(folder)
    finally:
        tool.close()


def test_filter_box_narrows_the_rows_of_a_maximised_window():
    tool = searched_tool(EXE, INSPECTOR, ARTIFACTS, DEVICES)
    try:
        window = tool.rect()
        xdotool("mousemove", str(window["x"] + 400), str(window["y"] + 40), "click", "--repeat",
                "2", "1")
        screen = tuple(int(n) for n in xdotool_output("getdisplaygeometry").split())
        assert wait_until(lambda: (tool.rect()["w"], tool.rect()["h"]) == screen), tool.rect()
        everything = list_rows(tool)

        click_row(tool, 0)
        xdotool("key", "ctrl+f")
        xdotool("type", "--delay", "50", "camera")
        shown = wait_until(lambda: (rows := list_rows(tool)) and len(rows) < len(everything)
                           and rows)
        expected = [r for r in everything if any("camera" in c.lower() for c in r[1:])]
        assert expected and [r[1:] for r in shown] == [r[1:] for r in expected], shown
        assert [r[0] for r in shown] == [str(n) for n in range(1, len(shown) + 1)]
        tool.screenshot("filtered-maximised.png")

        xdotool("key", "Escape")
        assert wait_until(lambda: len(list_rows(tool)) == len(everything)), list_rows(tool)
        assert tool.running(), "Escape in the filter box leaves the window open"
        tool.close()
    finally:
        tool.stop()


if __name__ == "__main__":
    sys.exit(run_tests([test_selection_and_the_menu_by_mouse_and_keys,
                        test_export_list_writes_the_rows_through_the_save_dialog,
                        test_filter_box_narrows_the_rows_of_a_maximised_window]))
