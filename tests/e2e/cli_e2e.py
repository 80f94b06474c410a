"""Running tessarin-cli in the test LAN's PC namespace, natively or under Wine, and reading what
the simulated devices logged meanwhile.

Runs only inside tests/lan/testlan, which provides the namespace, devsim's logs and, for the
Windows program, the Wine prefix with its wineserver in the PC namespace.
"""

import os
import signal
import subprocess
import time

from tessarin_e2e import devsim_events

# The columns of every list format, in their order.
KEYS = ["index", "model", "name", "firmware", "ip", "mask", "gateway", "dns", "mac", "http_port",
        "rtsp_port", "mobile_port", "channels", "dhcp", "type", "via", "protocols", "manufacturer",
        "clock_offset_s", "login"]


class Cli:
    """One tessarin-cli program: a native one, or a .exe that runs through tests/lan/wine-run."""

    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.wine = program.lower().endswith(".exe")
        self.pc_addresses = set(os.environ["TESSARIN_LAN_PC_ADDRESSES"].split())

    def device_text(self, text):
        """What the program shows of a device's text that devsim sends as UTF-8 bytes: those
        bytes as UTF-8 on Linux, as Windows-1252 under Wine (see run)."""
        return text.encode("utf-8").decode("cp1252") if self.wine else text

    def path_argument(self, path):
        """A file's path as the program takes it: Wine sees the root folder as drive Z:."""
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def command(self, *args):
        if self.wine:
            wine_run = os.path.join(os.path.dirname(__file__), "..", "lan", "wine-run")
            return [wine_run, self.program, *args]
        return [self.program, *args]

    def environment(self, password=None, env=None):
        """The program's environment: `password` in TESSARIN_PASSWORD (none by default)."""
        environment = dict(os.environ)
        environment.pop("TESSARIN_PASSWORD", None)
        if password is not None:
            environment["TESSARIN_PASSWORD"] = password
        environment.update(env or {})
        if self.wine:
            # Wine takes its ANSI code page from the locale: the C locale's is Windows-1252.
            environment["LC_ALL"] = "C"
        return environment

    def run(self, *args, password=None, env=None, text_mode=True, timeout=900, stdout=None):
        """Runs the program to its end with no terminal: stdin is empty, and a session of its
        own has no terminal to ask on either. Windows line ends become LF unless `text_mode` is
        off, which returns the bytes. `stdout`: a file to write to instead of a pipe."""
        result = subprocess.run(self.command(*args), stdin=subprocess.DEVNULL,
                                stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.environment(password, env), timeout=timeout,
                                start_new_session=True)
        if stdout is not None:
            result.stdout = b""
        if text_mode:
            result.stdout = result.stdout.decode("utf-8").replace("\r\n", "\n")
            result.stderr = result.stderr.decode("utf-8").replace("\r\n", "\n")
        return result

    def start(self, *args, password=None):
        """Starts the program and returns its process, output in pipes. It takes SIGINT as
        Ctrl+C even where this script was started with it ignored (a shell's background job)."""
        return subprocess.Popen(self.command(*args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.environment(password), start_new_session=True,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def interrupt(self, process, after):
        """Ctrl+C, `after` seconds after `process` started: its exit code and output."""
        time.sleep(after)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        return (process.returncode, stdout.decode("utf-8").replace("\r\n", "\n"),
                stderr.decode("utf-8").replace("\r\n", "\n"))


def log_mark():
    """A point in devsim's logs: what comes after it, events_since returns."""
    # Log times are whole milliseconds: the mark is the next one, and nothing is run before it.
    mark = int(time.time() * 1000) + 1
    time.sleep(0.002)
    return mark


def events_since(mark, event=None):
    return [record for record in devsim_events(event) if record["time_ms"] >= mark]
