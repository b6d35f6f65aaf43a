"""The daemon where operators run it: ended by signals (also as PID 1 of a
container), adopting orphans, beside files that other users plant, on full
and read-only file systems, with outputs and inputs that are not regular
files."""

import os
import random
import shutil
import signal
import stat
import subprocess
import threading
import time

import harness
from harness import run, wait_for

TERMINATION = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def pid_namespace_unavailable():
    if os.geteuid() != 0:
        return "needs root to create a PID namespace"
    if shutil.which("unshare") is None:
        return "unshare(1) is not installed"
    probe = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True)
    if probe.returncode != 0:
        return "cannot create a PID namespace: " + probe.stderr.decode(errors="replace").strip()
    return None


def children(pid):
    """The process IDs of pid's children, as this PID namespace sees them."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(p) for p in f.read().split()]
    return found


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class SignalsTest(harness.TestCase):
    def daemon_args(self, *extra):
        return ["dns", "--group", "localhost", "--ipv4", "--every", "50ms",
                "--nodefile", self.dir / "out"] + list(extra)

    def test_termination_signals_end_the_process_as_if_unhandled(self):
        for sig in TERMINATION:
            with self.subTest(signal=sig.name):
                daemon = harness.Daemon(self.daemon_args())
                wait_for(lambda: os.path.exists(self.dir / "out"), what="the first output")
                daemon.proc.send_signal(sig)
                self.assertEqual(daemon.proc.wait(timeout=10), -sig)
                daemon.stop()

    def test_as_pid_1_termination_signals_exit_with_status_2(self):
        reason = pid_namespace_unavailable()
        if reason:
            self.skipTest(reason)
        for sig in TERMINATION:
            with self.subTest(signal=sig.name):
                # unshare forks the daemon as PID 1 of a new namespace and
                # exits with its status.
                daemon = harness.Daemon(self.daemon_args(), wrapper=["unshare", "--pid", "--fork"])
                inner = wait_for(lambda: children(daemon.proc.pid), what="the daemon under unshare")[0]
                wait_for(lambda: os.path.exists(self.dir / "out"), what="the first output")
                os.kill(inner, sig)
                self.assertEqual(daemon.proc.wait(timeout=10), 2)
                daemon.stop()
                os.remove(self.dir / "out")

    def test_a_signal_never_leaves_a_torn_output(self):
        harness.TestCase.require_namespace(self)
        # Every pass fails (nothing answers DNS there), so every pass rewrites
        # a large output; signals arrive at random moments of that.
        resolv = self.dir.write("resolv.conf", "nameserver 127.0.0.78\noptions timeout:1 attempts:1\n")
        nsswitch = self.dir.write("nsswitch.conf", "hosts: dns\n")
        body = "x" * 1024 * 1024
        template = self.dir.write("big.tpl", "BEGIN\n" + body + "\n{{.Err}}\nEND\n")
        wrapper = harness.private_names(resolv_conf=resolv, nsswitch=nsswitch)
        out = self.dir / "out"
        rng = random.Random(7)
        for round in range(8):
            daemon = harness.Daemon(["dns", "--group", "api.example", "--every", "1ms",
                                     "--nodefile", template + ":" + out], wrapper=wrapper)
            wait_for(lambda: os.path.exists(out), what="the first output")
            time.sleep(rng.uniform(0, 0.2))
            daemon.proc.send_signal(signal.SIGTERM)
            status = daemon.proc.wait(timeout=10)
            daemon.stop()
            self.assertEqual(status, -signal.SIGTERM)
            with open(out) as f:
                text = f.read()
            self.assertTrue(text.startswith("BEGIN\n" + body + "\n") and text.endswith("\nEND\n"),
                            "round %d: torn output of %d bytes" % (round, len(text)))


class OrphansTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        reason = pid_namespace_unavailable()
        if reason:
            self.skipTest(reason)

    def test_pid_1_reaps_what_commands_leave_behind(self):
        # With its own /proc and without (where the daemon cannot list its
        # children by their IDs in its namespace).
        for wrapper in (["unshare", "--pid", "--fork", "--mount-proc"], ["unshare", "--pid", "--fork"]):
            with self.subTest(wrapper=" ".join(wrapper)):
                daemon = harness.Daemon(
                    ["dns", "--group", "localhost", "--ipv4", "--every", "1s", "--nodefile", self.dir / "out",
                     "--postupdate", "sh -c 'sleep 0.2 & exit 0'",
                     "--postupdate", "sh -c 'sleep 0.3 & exit 0'"],
                    wrapper=wrapper)
                inner = wait_for(lambda: children(daemon.proc.pid), what="the daemon under unshare")[0]
                daemon.wait_stderr(lambda lines: sum(l.startswith("Running ") for l in lines) == 2)
                # The commands ended well: their status was not taken from them.
                time.sleep(1)
                self.assertEqual([l for l in daemon.stderr_lines() if "execute cmd" in l], [])
                zombies = [p for p in children(inner) if state(p) == "Z"]
                self.assertEqual(zombies, [], "orphans left as zombies")
                daemon.stop()


def pids_cgroup_root():
    """A cgroup directory where a child group with a process limit can be
    made (cgroup v1's pids hierarchy, or v2 with the pids controller), or
    None."""
    if os.geteuid() != 0:
        return None
    v1 = "/sys/fs/cgroup/pids"
    if os.path.exists(os.path.join(v1, "cgroup.procs")) and os.access(v1, os.W_OK):
        return v1
    try:
        with open("/sys/fs/cgroup/cgroup.subtree_control") as f:
            if "pids" in f.read().split():
                return "/sys/fs/cgroup"
    except OSError:
        pass
    return None


class ThreadLimitTest(harness.TestCase):
    def test_a_pass_goes_on_when_no_thread_can_be_started(self):
        root = pids_cgroup_root()
        if root is None:
            self.skipTest("no pids cgroup to limit the daemon's threads")
        group = os.path.join(root, "tarnwatch-e2e-%d" % os.getpid())
        os.mkdir(group)
        self.addCleanup(os.rmdir, group)
        # The daemon and its signal thread, nothing more: no lookup task and
        # no output task can be started.
        with open(os.path.join(group, "pids.max"), "w") as f:
            f.write("2")
        wrapper = ["sh", "-c", 'echo $$ > "%s/cgroup.procs" && exec "$@"' % group, "sh"]
        # A sanitizer build's leak check needs a thread of its own at exit.
        env = os.environ.copy()
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        status, out, err = run(["dns", "--group", "localhost", "--group", "nowhere.invalid", "--ipv4",
                                "--once", "--nodefile", self.dir / "out", "--nodefile", "-"],
                               wrapper=wrapper, env=env)
        self.assertEqual(status, 0, err)
        self.assertIn("[localhost]\n", out)
        self.assertIn("[localhost]\n", self.dir.read("out"))


class UnsafeFilesTest(harness.TestCase):
    def once(self, *extra, timeout=30):
        return run(["dns", "--group", "localhost", "--ipv4", "--once"] + list(extra), timeout=timeout)

    def test_a_link_planted_at_the_temporary_path_is_not_followed(self):
        out = self.dir.write("out", "old\n")
        victim = self.dir.write("victim", "precious\n")
        os.symlink(victim, out + ".tmp")
        status, _, err = self.once("--nodefile", out)
        self.assertEqual(status, 1)
        self.assertIn("open %s.tmp: too many levels of symbolic links\n" % out, err)
        self.assertEqual(self.dir.read("victim"), "precious\n")
        self.assertEqual(self.dir.read("out"), "old\n")

    def test_files_read_that_are_not_regular_are_refused_without_blocking(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        status, _, err = self.once("--nodefile", self.dir / "out", "--warnpid", fifo, timeout=10)
        self.assertEqual(status, 1)
        self.assertIn("read %s: not a regular file\nnot all signals could be sent\n" % fifo, err)
        self.assertTrue(os.path.exists(self.dir / "out"), "the outputs are still written")

        status, _, err = self.once("--nodefile", fifo + ":" + self.dir / "out2", timeout=10)
        self.assertEqual((status, err), (1, "read %s: not a regular file\n" % fifo))

        status, _, err = self.once("--nodefile", self.dir / "out", "--warnpid", "/dev/zero", timeout=10)
        self.assertIn("read /dev/zero: not a regular file\n", err)

    def test_devices_and_fifos_are_written_in_place(self):
        null = self.dir / "null"
        os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        status, _, err = self.once("--nodefile", null)
        self.assertEqual(status, 0, err)
        self.assertTrue(stat.S_ISCHR(os.stat(null).st_mode), "the device was replaced")
        self.assertFalse(os.path.exists(null + ".tmp"))

        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        # Nobody reads: the output fails at once, nothing waits.
        status, _, err = self.once("--nodefile", fifo, timeout=10)
        self.assertEqual(status, 1)
        self.assertIn("open %s: no such device or address\n" % fifo, err)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo).read()))
        reader.start()
        # The reader opens the FIFO first; then the daemon writes through it.
        status, _, err = wait_for(lambda: (lambda r: r if r[0] == 0 else None)(self.once("--nodefile", fifo)),
                                  what="a write through the FIFO")
        reader.join(timeout=10)
        self.assertIn("[localhost]\n", received[0])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_a_failed_write_to_standard_output_is_reported(self):
        with open("/dev/full", "w") as full:
            proc = subprocess.run([harness.BINARY, "dns", "--group", "localhost", "--ipv4", "--once"],
                                  stdout=full, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(), "write /dev/stdout: no space left on device\n")


class OutputFailuresTest(harness.TestCase):
    """Real file-system failures in a private mount namespace: the message,
    the exit status, the old output intact and no temporary file left."""

    def setUp(self):
        super().setUp()
        self.require_namespace()
        self.disk = self.dir / "disk"
        os.mkdir(self.disk)
        self.out = os.path.join(self.disk, "nodes.cfg")

    def once_in(self, mounts, template_text):
        """Runs one pass in a namespace prepared by the shell script mounts;
        returns the status, standard error, and what the output's directory
        and the output held there afterwards."""
        template = self.dir.write("tpl", template_text)
        listing, content = self.dir / "listing", self.dir / "content"
        script = (mounts + ' && { "$@"; status=$?; ls -A "%s" > "%s"; cat "%s" > "%s" 2>/dev/null; exit $status; }'
                  % (self.disk, listing, self.out, content))
        status, _, err = run(["dns", "--group", "localhost", "--ipv4", "--once",
                              "--nodefile", template + ":" + self.out],
                             wrapper=["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"])
        return status, err, self.dir.read("listing").split(), self.dir.read("content")

    def test_a_full_file_system(self):
        # 256 KiB of tmpfs, half of it taken: the new output fits only in
        # part, and that part must not stay to take the space of the next try.
        mounts = ('mount -t tmpfs -o size=256k tmpfs "{d}" && echo old > "{o}" && '
                  'dd if=/dev/zero of="{d}/filler" bs=4k count=32 2>/dev/null').format(d=self.disk, o=self.out)
        status, err, listing, content = self.once_in(mounts, "x" * 200000)
        self.assertEqual(status, 1, err)
        self.assertIn("write %s.tmp: no space left on device\n" % self.out, err)
        self.assertEqual((sorted(listing), content), (["filler", "nodes.cfg"], "old\n"))

    def test_a_read_only_file_system(self):
        mounts = 'mount -t tmpfs tmpfs "{d}" && echo old > "{o}" && mount -o remount,ro "{d}"'.format(
            d=self.disk, o=self.out)
        status, err, listing, content = self.once_in(mounts, "new\n")
        self.assertEqual(status, 1, err)
        self.assertIn("open %s.tmp: read-only file system\n" % self.out, err)
        self.assertEqual((listing, content), (["nodes.cfg"], "old\n"))

    def test_an_output_path_that_is_a_directory(self):
        mounts = 'mount -t tmpfs tmpfs "{d}" && mkdir "{o}"'.format(d=self.disk, o=self.out)
        status, err, listing, _ = self.once_in(mounts, "new\n")
        self.assertEqual(status, 1, err)
        self.assertIn("rename %s.tmp %s: is a directory\n" % (self.out, self.out), err)
        self.assertEqual(listing, ["nodes.cfg"], "the temporary file is removed")
