"""A network namespace of its own for a test module, in which only loopback
is up, so that nothing the tests run can reach an address elsewhere, even by
mistake. The module starts itself again under unshare(1)."""

import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest


def isolate_network(flag):
    """Called from setUpModule. Outside the namespace: starts the module again
    inside one, with the variable flag set to 1 in its environment, and never
    returns; raises unittest.SkipTest when no namespace can be made here.
    Inside: brings loopback up and checks that it is the only interface up."""
    if os.environ.get(flag) != "1":
        reason = _namespace_unavailable()
        if reason:
            raise unittest.SkipTest(reason)
        sys.stdout.flush()
        sys.stderr.flush()
        command = _unshare_command() + ["--", sys.executable] + sys.orig_argv[1:]
        os.execvpe(command[0], command, dict(os.environ, **{flag: "1"}))
    up = _bring_loopback_up()
    if up != ["lo"]:
        raise AssertionError("only loopback should be up in the test network, not %s" % up)


def _unshare_command():
    if os.geteuid() == 0:
        return ["unshare", "--net"]
    return ["unshare", "--user", "--map-root-user", "--net"]


def _namespace_unavailable():
    if shutil.which("unshare") is None:
        return "unshare(1) is not installed"
    probe = subprocess.run(_unshare_command() + ["true"], capture_output=True)
    if probe.returncode != 0:
        return "cannot create a network namespace: " + probe.stderr.decode(errors="replace").strip()
    return None


_SIOCGIFFLAGS, _SIOCSIFFLAGS, _IFF_UP = 0x8913, 0x8914, 0x1


def _interface_flags(s, name):
    request = struct.pack("16sh22x", name.encode(), 0)
    return struct.unpack("16sh22x", fcntl.ioctl(s, _SIOCGIFFLAGS, request))[1]


def _bring_loopback_up():
    """ip link set lo up, through the ioctls that ip uses; returns the
    interfaces that are up."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = _interface_flags(s, "lo")
        fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack("16sh22x", b"lo", flags | _IFF_UP))
        return sorted(name for _, name in socket.if_nameindex() if _interface_flags(s, name) & _IFF_UP)
