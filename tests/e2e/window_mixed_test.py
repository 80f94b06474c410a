"""The window on the mixed LAN of mixed.lan, read from outside: our devices beside other makers'
ONVIF devices in one list, "Log in…" with the form's user name and password filling the ONVIF
rows in, and a double click opening an ONVIF device's web page."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from tessarin_e2e import (Tool, list_columns, list_rows, row_point, run_tests,  # noqa: E402
                          wait_until, xdotool)

EXE, INSPECTOR, ARTIFACTS = sys.argv[1:4]

# The list's columns as the tests read them.
NAME, IP, MAC, HTTP_PORT, PROTOCOLS, MANUFACTURER, CLOCK, LOGIN = 2, 4, 8, 9, 15, 16, 17, 18
USER_NAME, PASSWORD = 1028, 1026
MENU_ENTRIES = 7  # "Log in…", then "Set clock", the last
LVM_SCROLL = 0x1014

# Device name -> (IP address, protocols, login) as the search alone shows them. wsdd2's Windows
# computer gives no row. The factory default camera is two rows until a login reads its MAC: ours
# at the address it announces, and ONVIF's at the one it answered from.
SEARCHED = {
    "Lobby camera": [("10.77.1.10", "ours", "")],
    "Gate camera": [("10.77.1.20", "ONVIF", "not tried")],
    "Loading bay camera": [("10.77.1.30", "both", "not tried")],
    "Stairwell dome": [("10.77.1.40", "ONVIF", "not tried")],
    "Yard bullet": [("10.77.1.50", "ONVIF", "not tried")],
    "Side door camera": [("10.77.1.60", "ONVIF", "not tried")],
    # Its XAddr says 127.0.0.1: the row takes the address the answer came from.
    "Parking PTZ": [("10.77.1.70", "ONVIF", "not tried")],
    "Office dome": [("10.77.1.80", "ONVIF", "not tried")],
    "Warehouse camera": [("10.77.1.90", "ONVIF", "not tried")],
    "Factory default camera": [("192.168.1.64", "ours", ""),
                               ("10.77.9.64", "ONVIF", "not tried")],
}
# After the login with admin/admin: (IP address, MAC, protocols, manufacturer, login).
LOGGED_IN = {
    "Lobby camera": ("10.77.1.10", "02:54:53:0A:00:01", "ours", "", ""),
    "Gate camera": ("10.77.1.20", "02:54:53:0A:00:02", "ONVIF", "Acme Vision", "accepted"),
    "Loading bay camera": ("10.77.1.30", "02:54:53:0A:00:03", "both", "Tessarin", "accepted"),
    # Two hours ahead: the login still works.
    "Stairwell dome": ("10.77.1.40", "02:54:53:0A:00:04", "ONVIF", "Northgate", "accepted"),
    # HTTP Digest only.
    "Yard bullet": ("10.77.1.50", "02:54:53:0A:00:05", "ONVIF", "Brightlane", "accepted"),
    # Found by the NetworkVideoTransmitter Probe alone.
    "Side door camera": ("10.77.1.60", "02:54:53:0A:00:06", "ONVIF", "Acme Vision", "accepted"),
    "Parking PTZ": ("10.77.1.70", "02:54:53:0A:00:07", "ONVIF", "Northgate", "accepted"),
    # Listed from discovery alone.
    "Office dome": ("10.77.1.80", "", "ONVIF", "", "refused"),
    # gSOAP's responder: nothing answers at its XAddr.
    "Warehouse camera": ("10.77.1.90", "", "ONVIF", "", "failed"),
    # One row once its MAC is known: ours first, at the address it announces.
    "Factory default camera": ("192.168.1.64", "02:54:53:0A:00:0B", "both", "Tessarin",
                               "accepted"),
}


def rows_by_name(rows):
    named = {}
    for row in rows:
        named.setdefault(row[NAME], []).append(row)
    return named


def searched_rows(tool):
    """The rows of a search once every device answered and a further second adds none."""
    count = sum(len(rows) for rows in SEARCHED.values())
    wait_until(lambda: len(list_rows(tool)) >= count, timeout=20)
    time.sleep(1.0)
    return list_rows(tool)


def menus(tool):
    return [w for w in tool.inspect("windows") if w["class"] == "#32768"]


def type_into(tool, control_id, text):
    tool.click(control_id)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", text)


def select_every_row(tool):
    x, y = row_point(tool, 0)
    xdotool("mousemove", str(x), str(y), "click", "1")
    xdotool("key", "ctrl+a")


def log_in_to_the_selected_rows(tool):
    """"Log in…" from the menu of a right click on the first row, which is selected."""
    x, y = row_point(tool, 0)
    xdotool("mousemove", str(x), str(y), "click", "3")
    menu = wait_until(lambda: menus(tool), timeout=5)
    assert menu, "the right click opens the menu"
    left, top, right, bottom = menu[0]["rect"]
    entry = (bottom - top) / MENU_ENTRIES
    xdotool("mousemove", str((left + right) // 2), str(int(bottom - 1.5 * entry)), "click", "1")
    assert wait_until(lambda: not menus(tool), timeout=5), "the menu closes"


def screenshots_across_the_list(tool, name):
    """The window, then the list scrolled a page to the right at a time until its last column
    shows: NAME.png, NAME-2.png, ..."""
    # A click below the rows leaves none selected, for rows readable in their own colours.
    x, y = row_point(tool, len(list_rows(tool)) + 2)
    xdotool("mousemove", str(x), str(y), "click", "1")
    time.sleep(0.3)
    # A little less than the list's width, so that each picture repeats a column of the last.
    visible = tool.rect(1000)["w"] - 40
    tool.screenshot(f"{name}.png")
    total = sum(column["width"] for column in list_columns(tool))
    for page in range(1, -(-total // visible)):
        tool.inspect("send", "--title", "Tessarin", "--id", "1000", "--msg", str(LVM_SCROLL),
                     "--wparam", str(visible))
        time.sleep(0.3)
        tool.screenshot(f"{name}-{page + 1}.png")


def logged_in(rows):
    named = rows_by_name(rows)
    return all(len(named.get(name, ())) == 1 and named[name][0][LOGIN] == expected[4]
               for name, expected in LOGGED_IN.items())


def test_search_lists_each_device_once_and_a_login_fills_the_onvif_rows_in():
    tool = Tool(EXE, INSPECTOR, ARTIFACTS)
    try:
        tool.wait_for_window()
        time.sleep(0.5)
        captions = [column["title"] for column in list_columns(tool)]
        assert captions[PROTOCOLS:] == ["Protocols", "Manufacturer", "Clock Offset (s)", "Login"]
        tool.click(1001)
        rows = searched_rows(tool)
        tool.screenshot("mixed-searched.png")
        named = rows_by_name(rows)
        assert sorted(named) == sorted(SEARCHED), [row[NAME] for row in rows]
        for name, expected in SEARCHED.items():
            seen = sorted((row[IP], row[PROTOCOLS], row[LOGIN]) for row in named[name])
            assert seen == sorted(expected), (name, named[name])
        # Before any login an ONVIF row shows what discovery gave: no MAC, nothing read.
        gate = named["Gate camera"][0]
        assert (gate[1], gate[MAC], gate[MANUFACTURER], gate[CLOCK]) == ("AV-200", "", "", ""), \
            gate

        # The rows first: a click on a row empties the form's password.
        select_every_row(tool)
        type_into(tool, USER_NAME, "admin")
        type_into(tool, PASSWORD, "admin")
        controls = tool.controls()
        assert (controls[USER_NAME]["text"], controls[PASSWORD]["text"]) == ("admin", "admin"), \
            (controls[USER_NAME], controls[PASSWORD])
        log_in_to_the_selected_rows(tool)
        rows = wait_until(lambda: logged_in(list_rows(tool)) and list_rows(tool), timeout=30)
        assert rows, rows_by_name(list_rows(tool))
        screenshots_across_the_list(tool, "mixed-list")

        named = {name: found[0] for name, found in rows_by_name(rows).items()}
        assert len(rows) == len(LOGGED_IN), [row[NAME] for row in rows]
        for name, (ip, mac, protocols, manufacturer, login) in LOGGED_IN.items():
            row = named[name]
            assert (row[IP], row[MAC], row[PROTOCOLS], row[MANUFACTURER], row[LOGIN]) == \
                (ip, mac, protocols, manufacturer, login), row
        assert [row[0] for row in rows] == [str(n) for n in range(1, len(rows) + 1)], rows
        # What the login read of the Gate camera, in the columns our devices use.
        gate = named["Gate camera"]
        assert gate[1:4] == ["AV-200", "Gate camera", "3.2.1"], gate
        assert gate[5:8] == ["255.255.0.0", "10.77.0.254", "10.77.0.253"], gate
        assert gate[HTTP_PORT:12] == ["80", "554", ""], gate
        # The device on both protocols keeps our reply's cells.
        assert named["Loading bay camera"][HTTP_PORT] == "8080", named["Loading bay camera"]
        clock = named["Stairwell dome"][CLOCK]
        assert clock.startswith("+") and abs(int(clock) - 7200) <= 5, clock
        assert abs(int(named["Gate camera"][CLOCK])) <= 5, named["Gate camera"]

    finally:
        tool.close()


def test_double_click_opens_an_onvif_devices_web_page():
    tool = Tool(EXE, INSPECTOR, ARTIFACTS)
    log = os.environ["TESSARIN_BROWSER_LOG"]
    try:
        tool.wait_for_window()
        time.sleep(0.5)
        tool.click(1001)
        searched_rows(tool)
        # The one whose XAddr says 127.0.0.1 opens where it answered from; the Digest-only one,
        # an ordinary ONVIF row.
        for name, url in (("Parking PTZ", "http://10.77.1.70/"),
                          ("Yard bullet", "http://10.77.1.50/")):
            row = [row[NAME] for row in list_rows(tool)].index(name)
            before = open(log, encoding="utf-8").read() if os.path.exists(log) else ""
            x, y = row_point(tool, row)
            xdotool("mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")

            def opened():
                return os.path.exists(log) and open(log, encoding="utf-8").read()[len(before):]

            # Wine's hand-over to the browser adds the empty path's slash and drops ":80".
            assert wait_until(opened, timeout=10).strip() == url, (name, opened())
            assert tool.controls()[1005]["text"] == url[7:-1], "the first press selected it"
    finally:
        tool.close()


BATCH = "Modify selected devices"
WM_COMMAND, ID_LIST_MODIFY_SELECTED = 0x0111, 1103
BM_FIRST_IP, BM_NETMASK, BM_GATEWAY, BM_PASSWORD, BM_MODIFY, BM_STATE = (
    1205, 1207, 1209, 1225, 1226, 1227)


def test_modify_selected_logs_in_to_an_onvif_row_first_and_verifies_it():
    # Acting on a row asks for its login: no "Log in..." before, the dialog's own credentials.
    tool = Tool(EXE, INSPECTOR, ARTIFACTS)
    try:
        tool.wait_for_window()
        time.sleep(0.5)
        tool.click(1001)
        searched_rows(tool)
        row = [row[NAME] for row in list_rows(tool)].index("Side door camera")
        x, y = row_point(tool, row)
        xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(0.3)
        tool.inspect("post", "--title", "Tessarin", "--msg", str(WM_COMMAND),
                     "--wparam", str(ID_LIST_MODIFY_SELECTED))
        tool.inspect("wait", "--title", BATCH, "--timeout", "10000")
        time.sleep(0.5)
        for control, text in ((BM_FIRST_IP, "10.77.1.160"), (BM_NETMASK, "255.255.0.0"),
                              (BM_GATEWAY, "10.77.1.254"), (BM_PASSWORD, "admin")):
            tool.inspect("settext", "--title", BATCH, "--id", str(control), "--text", text)
        tool.inspect("command", "--title", BATCH, "--id", str(BM_MODIFY))

        def state():
            return [c for c in tool.inspect("controls", "--title", BATCH)
                    if c["id"] == BM_STATE][0]["text"]

        verified = wait_until(lambda: state() == "1 of 1 devices verified.", timeout=60)
        print(f"screenshot: {tool.screenshot('mixed-batch-modify.png')}", flush=True)
        assert verified, state()
        # The main window searched again: the camera answers from its new address.
        assert wait_until(lambda: "10.77.1.160" in [r[IP] for r in list_rows(tool)],
                          timeout=20), list_rows(tool)
    finally:
        tool.close()


if __name__ == "__main__":
    sys.exit(run_tests([test_search_lists_each_device_once_and_a_login_fills_the_onvif_rows_in,
                        test_double_click_opens_an_onvif_devices_web_page,
                        test_modify_selected_logs_in_to_an_onvif_row_first_and_verifies_it]))
