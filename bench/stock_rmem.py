"""Runs a command as if net.core.rmem_max had Linux's stock value, without touching the host's.

The sysctl matters to discovery in one place: setsockopt(SO_RCVBUF) clamps the size asked for
to it (and the kernel then doubles it), so the tool's 4 MiB request gets 2 x rmem_max. This
kernel keeps rmem_max for the whole machine, read-only inside a network namespace, and a host
may have raised it. So the clamp is made where the request is made: a cgroup of our own whose
setsockopt hook (a six-branch eBPF program) lowers any SO_RCVBUF request above the stock value
to that value before the kernel sees it, which leaves the socket with exactly the buffer the
stock sysctl would give. The command joins the cgroup before it starts, so everything it starts
(the test LAN's wineserver, which owns Wine's sockets, among them) is inside; the cgroup goes
when the command has ended. Nothing outside the cgroup is affected.
"""

import contextlib
import ctypes
import os
import struct
import time

# Linux's default net.core.rmem_max (and rmem_default): 256 sk_buffs of 832 bytes.
STOCK_RMEM_MAX = 212992

_SYS_BPF = 321  # x86-64
_BPF_PROG_LOAD = 5
_BPF_PROG_ATTACH = 8
_BPF_PROG_TYPE_CGROUP_SOCKOPT = 25
_BPF_CGROUP_SETSOCKOPT = 22
_SOL_SOCKET = 1
_SO_RCVBUF = 8
# struct bpf_sockopt: sk, optval, optval_end (pointers), then level, optname, optlen, retval.
_OPTVAL, _OPTVAL_END, _LEVEL, _OPTNAME = 8, 16, 24, 28


def _insn(code, dst=0, src=0, off=0, imm=0):
    return struct.pack("<BBhi", code, (src << 4) | dst, off, imm)


def _clamp_program(limit):
    """if level == SOL_SOCKET and optname == SO_RCVBUF and 4 bytes of value are there and the
    value, unsigned as the kernel compares it, exceeds `limit`: value = limit. Then let the
    kernel's own setsockopt run (return 1)."""
    ldx_w, ldx_dw, st_w = 0x61, 0x79, 0x62
    jne_k, jgt_x, jle_k = 0x55, 0x2d, 0xb5
    mov_x, add_k, mov_k, exit_ = 0xbf, 0x07, 0xb7, 0x95
    return b"".join([
        _insn(ldx_w, 2, 1, _LEVEL), _insn(jne_k, 2, 0, 10, _SOL_SOCKET),
        _insn(ldx_w, 2, 1, _OPTNAME), _insn(jne_k, 2, 0, 8, _SO_RCVBUF),
        _insn(ldx_dw, 2, 1, _OPTVAL), _insn(ldx_dw, 3, 1, _OPTVAL_END),
        _insn(mov_x, 4, 2), _insn(add_k, 4, 0, 0, 4), _insn(jgt_x, 4, 3, 3),
        _insn(ldx_w, 5, 2, 0), _insn(jle_k, 5, 0, 1, limit),
        _insn(st_w, 2, 0, 0, limit),
        _insn(mov_k, 0, 0, 0, 1), _insn(exit_),
    ])


def _bpf(command, attr):
    libc = ctypes.CDLL(None, use_errno=True)
    buffer = ctypes.create_string_buffer(attr, 128)
    result = libc.syscall(_SYS_BPF, command, buffer, len(buffer))
    if result < 0:
        error = ctypes.get_errno()
        raise OSError(error, f"bpf({command}): {os.strerror(error)}")
    return result


def _cgroup2_root():
    with open("/proc/mounts", encoding="ascii") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[2] == "cgroup2":
                return fields[1]
    raise OSError("no cgroup2 hierarchy is mounted")


@contextlib.contextmanager
def stock_rmem_max():
    """A function for Popen's preexec_fn that puts the child into a cgroup where SO_RCVBUF is
    clamped as the stock rmem_max clamps it. Raises OSError when this machine cannot do that
    (no cgroup2, no eBPF, not root)."""
    program = ctypes.create_string_buffer(_clamp_program(STOCK_RMEM_MAX))
    license_ = ctypes.create_string_buffer(b"GPL")
    log = ctypes.create_string_buffer(1 << 16)
    attr = struct.pack("<IIQQIIQII16sII", _BPF_PROG_TYPE_CGROUP_SOCKOPT,
                       (len(program) - 1) // 8, ctypes.addressof(program),
                       ctypes.addressof(license_), 1, len(log), ctypes.addressof(log), 0, 0,
                       b"stock_rmem_max", 0, _BPF_CGROUP_SETSOCKOPT)
    try:
        program_fd = _bpf(_BPF_PROG_LOAD, attr)
    except OSError as error:
        raise OSError(f"{error}; verifier: {log.value.decode(errors='replace')[:400]}") from None
    cgroup = os.path.join(_cgroup2_root(), f"tessarin-bench-{os.getpid()}")
    os.mkdir(cgroup)
    cgroup_fd = os.open(cgroup, os.O_RDONLY | os.O_DIRECTORY)
    try:
        _bpf(_BPF_PROG_ATTACH, struct.pack("<IIII", cgroup_fd, program_fd,
                                           _BPF_CGROUP_SETSOCKOPT, 0))

        def join():
            with open(os.path.join(cgroup, "cgroup.procs"), "w", encoding="ascii") as procs:
                procs.write(str(os.getpid()))

        yield join
    finally:
        os.close(cgroup_fd)
        os.close(program_fd)
        # A daemonized process of the command (Wine's server) may take a moment to be gone.
        for _ in range(50):
            try:
                os.rmdir(cgroup)
                break
            except OSError:
                time.sleep(0.1)
