"""Installing tarnwatch as operators do: cmake --install into a prefix (the
binary, the manual page and the systemd unit, checked by man and
systemd-analyze), scripts/setup keeping standard output clean and the run
set building without the test libraries, and the deployment examples in
deploy/ run through the real binary against a fake API server."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import fake_k8s
import harness
from fake_k8s import Reply, address, endpoints, subset
from harness import run

try:
    import yaml
except ImportError:
    yaml = None

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD_DIR = os.environ.get("TARNWATCH_BUILD_DIR", "")
CMAKE = os.environ.get("TARNWATCH_CMAKE") or shutil.which("cmake") or "cmake"

UNIT = os.path.join("lib", "systemd", "system", "tarnwatch.service")
MAN_PAGE = os.path.join("share", "man", "man1", "tarnwatch.1")
HTTP_PROGRAM = os.path.join("libexec", "tarnwatch", "tarnwatch-http")


def installed_files(prefix):
    found = []
    for directory, _, files in os.walk(prefix):
        found += [os.path.relpath(os.path.join(directory, f), prefix) for f in files]
    return sorted(found)


class InstallTest(unittest.TestCase):
    """One installation into a temporary prefix, shared by the checks."""

    @classmethod
    def setUpClass(cls):
        if not harness.BINARY or not BUILD_DIR:
            raise AssertionError("TARNWATCH_BIN and TARNWATCH_BUILD_DIR must be set")
        cls.prefix = tempfile.mkdtemp(prefix="tarnwatch-install-")
        proc = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix],
                              capture_output=True, text=True, timeout=120)
        if proc.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + proc.stdout + proc.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_installs_exactly_the_programs_the_manual_page_and_the_unit(self):
        self.assertEqual(installed_files(self.prefix),
                         sorted([os.path.join("bin", "tarnwatch"), HTTP_PROGRAM, MAN_PAGE, UNIT]))
        proc = subprocess.run([self.path(os.path.join("bin", "tarnwatch")), "--version"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         run(["--version"]))
        self.assertRegex(proc.stdout, r"^tarnwatch \d+\.\d+\.\d+\n$")

    def test_the_installed_daemon_finds_its_http_program(self):
        # The k8s source's own complaint comes from the installed tarnwatch-http.
        installed = self.path(os.path.join("bin", "tarnwatch"))
        proc = subprocess.run([installed, "k8s", "--bogus"], capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stdout), (1, ""))
        self.assertTrue(proc.stderr.startswith("flag provided but not defined: -bogus\nUsage of %s k8s:\n"
                                               % installed), proc.stderr)

    def test_unit_starts_the_installed_binary(self):
        with open(self.path(UNIT)) as f:
            unit = f.read()
        self.assertNotRegex(unit, r"@[A-Z_]+@")
        exec_start = [l for l in unit.splitlines() if l.startswith("ExecStart=")]
        self.assertEqual(exec_start,
                         ["ExecStart=%s $TARNWATCH_ARGS" % self.path(os.path.join("bin", "tarnwatch"))])

    def test_unit_passes_systemd_analyze_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        # The unit's Documentation= names man:tarnwatch(1); verify looks it up
        # with man, which has to find the installed page.
        env = dict(os.environ, MANPATH=self.path(os.path.join("share", "man")))
        proc = subprocess.run(["systemd-analyze", "verify", self.path(UNIT)],
                              capture_output=True, text=True, env=env, timeout=60)
        # Unknown or misspelt settings are only warnings: none may appear.
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)

    def render_man(self, *options, width=80):
        env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8")
        return subprocess.run(["man"] + list(options) + ["-l", self.path(MAN_PAGE)],
                              capture_output=True, text=True, env=env, timeout=60)

    def test_manual_page_renders_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        proc = self.render_man("--warnings")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "SOURCES", "OPTIONS", "TEMPLATES", "OUTPUTS",
                        "SIGNALS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]:
            self.assertRegex(proc.stdout, "(?m)^" + section + "$")
        status, version, _ = run(["--version"])
        self.assertEqual(status, 0)
        self.assertRegex(proc.stdout, r"\n%s\s+TARNWATCH\(1\)\n$" % re.escape(version.strip()))
        if shutil.which("groff"):
            groff = subprocess.run(["groff", "-man", "-ww", "-z", self.path(MAN_PAGE)],
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual((groff.returncode, groff.stderr), (0, ""))

    def test_manual_page_has_every_option_with_the_default_of_help(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        # Wide enough that no paragraph wraps: one option, one item.
        page = self.render_man(width=1000).stdout
        items = {}  # the text of each option's item, by the tag line's options
        current = None
        for line in page.splitlines():
            tag = re.match(r"^ {7}(--[a-z0-9-]+(?:, --[a-z0-9-]+)*)(?: (.*))?$", line)
            if tag:
                current = []
                for name in tag.group(1).split(", "):
                    items[name] = current
                current.append(line)
            elif current is not None and line.startswith(" " * 8):
                current.append(line)
            else:
                current = None
        for source in ["dns", "k8s", "aws", "azure", "scaleway"]:
            status, _, listing = run([source, "--help"])
            self.assertEqual(status, 1)
            options = re.findall(r"(?m)^  -([a-z0-9-]+)[^\n]*\n([^\n]*)$", listing)
            self.assertGreater(len(options), 8, listing)
            for name, help_text in options:
                with self.subTest(source=source, option=name):
                    self.assertIn("--" + name, items)
                    text = " ".join(" ".join(items["--" + name]).split())
                    default = re.search(r'\[default: ([^\]]*)\]|\(default "?([^"()]*)"?\)$', help_text)
                    if default:
                        self.assertIn("Default: " + (default.group(1) or default.group(2)), text)


def stub(directory, name, script):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)


class SetupScriptTest(harness.TestCase):
    """scripts/setup with apt-get and dpkg-query replaced by stubs that
    report every package missing (or every one installed) and print what
    apt-get was asked on standard output, as the real one does."""

    SCRIPT = os.path.join(SOURCE_DIR, "scripts", "setup")

    def setup(self, *args, installed=False):
        stubs = self.dir / "bin"
        os.makedirs(stubs, exist_ok=True)
        stub(stubs, "dpkg-query", "echo 'install ok installed'\n" if installed else "exit 1\n")
        stub(stubs, "apt-get", 'echo "apt-get $*"\n')
        stub(stubs, "sudo", 'exec "$@"\n')
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", ""))
        proc = subprocess.run([self.SCRIPT] + list(args), capture_output=True, text=True, env=env, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    def test_what_each_set_installs_goes_to_standard_error(self):
        run_set = ["build-essential", "cmake", "ninja-build", "pkg-config", "libfmt-dev",
                   "libcurl4-openssl-dev", "libssl-dev", "libsimdjson-dev", "libpugixml-dev", "libyaml-cpp-dev",
                   "libc-ares-dev"]
        test_only = ["libgtest-dev", "libgmock-dev", "libbenchmark-dev", "clang", "clang-format", "clang-tidy",
                     "libclang-rt-14-dev", "python3", "python3-yaml", "openssl", "dnsmasq-base", "util-linux",
                     "procps", "man-db", "groff-base", "systemd"]
        for args, expected in [(["run"], run_set), (["test"], run_set + test_only), ([], run_set + test_only)]:
            with self.subTest(args=args):
                status, out, err = self.setup(*args)
                self.assertEqual((status, out), (0, ""))
                lines = err.splitlines()
                self.assertEqual(lines[0], "apt-get update -q")
                self.assertTrue(lines[1].startswith("apt-get install -y -q --no-install-recommends "), err)
                self.assertEqual(sorted(lines[1].split()[5:]), sorted(expected))

    def test_nothing_runs_when_everything_is_installed(self):
        for word in ["run", "test"]:
            with self.subTest(word=word):
                self.assertEqual(self.setup(word, installed=True), (0, "", ""))

    def test_an_unknown_set_is_refused(self):
        self.assertEqual(self.setup("all"), (2, "", "usage: scripts/setup [run|test]\n"))

    def test_scripts_run_configures_without_the_test_libraries(self):
        with open(os.path.join(SOURCE_DIR, "scripts", "run")) as f:
            options = re.findall(r"-DTARNWATCH_\w+=\w+", f.read())
        self.assertIn("-DTARNWATCH_TESTS=OFF", options)
        # As if libgtest-dev, libgmock-dev and libbenchmark-dev were absent.
        proc = subprocess.run(
            [CMAKE, "-S", SOURCE_DIR, "-B", self.dir / "build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"] + options,
            capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


NAMESPACE = "shop"


class DeployTest(harness.TestCase):
    """deploy/kubernetes.yaml and deploy/haproxy.cfg: the manifest's objects
    refer to each other, HAProxy and tarnwatch meet at the same files, and
    the containers' tarnwatch command lines work as written."""

    def setUp(self):
        super().setUp()
        if yaml is None:
            self.skipTest("python3-yaml is not importable by this Python")
        with open(os.path.join(SOURCE_DIR, "deploy", "kubernetes.yaml")) as f:
            self.docs = [d for d in yaml.safe_load_all(f) if d is not None]
        self.by_kind = {d["kind"]: d for d in self.docs}
        self.pod = self.by_kind["Deployment"]["spec"]["template"]["spec"]

    def container(self, name):
        (found,) = [c for c in self.pod.get("initContainers", []) + self.pod["containers"] if c["name"] == name]
        return found

    def tarnwatch_containers(self):
        return [c for c in self.pod.get("initContainers", []) + self.pod["containers"]
                if c.get("command") == ["tarnwatch"]]

    def options(self, container, name):
        """The values of a --name=VALUE option in a tarnwatch container."""
        return [a.split("=", 1)[1] for a in container["args"] if a.startswith("--" + name + "=")]

    def volume_path(self, container, path):
        """(volume name, path inside the volume) of a path in a container."""
        for mount in container["volumeMounts"]:
            root = mount["mountPath"].rstrip("/") + "/"
            if path.startswith(root):
                return mount["name"], path[len(root):]
        self.fail("%s is on no volume of %s" % (path, container["name"]))

    def test_objects_refer_to_each_other(self):
        self.assertEqual([d["kind"] for d in self.docs],
                         ["ServiceAccount", "Role", "RoleBinding", "ConfigMap", "Deployment"])
        for doc in self.docs:
            self.assertEqual(doc["metadata"]["namespace"], NAMESPACE, doc["kind"])
        account, role, binding = self.by_kind["ServiceAccount"], self.by_kind["Role"], self.by_kind["RoleBinding"]
        self.assertEqual(role["rules"], [{"apiGroups": [""], "resources": ["endpoints"],
                                          "verbs": ["get", "list", "watch"]}])
        self.assertEqual(binding["roleRef"], {"apiGroup": "rbac.authorization.k8s.io", "kind": "Role",
                                              "name": role["metadata"]["name"]})
        self.assertEqual(binding["subjects"], [{"kind": "ServiceAccount", "name": account["metadata"]["name"],
                                                "namespace": NAMESPACE}])
        self.assertEqual(self.pod["serviceAccountName"], account["metadata"]["name"])
        self.assertIs(self.pod["shareProcessNamespace"], True)
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        for container in self.pod.get("initContainers", []) + self.pod["containers"]:
            for mount in container["volumeMounts"]:
                self.assertIn(mount["name"], volumes)
        (config,) = [v for v in volumes.values() if "configMap" in v]
        self.assertEqual(config["configMap"]["name"], self.by_kind["ConfigMap"]["metadata"]["name"])

    def test_haproxy_and_tarnwatch_meet_at_the_same_files(self):
        with open(os.path.join(SOURCE_DIR, "deploy", "haproxy.cfg")) as f:
            haproxy_cfg = f.read()
        data = self.by_kind["ConfigMap"]["data"]
        self.assertEqual(data["haproxy.cfg"], haproxy_cfg)

        haproxy = self.container("haproxy")
        command = haproxy["command"]
        self.assertEqual(command[0], "haproxy")
        self.assertIn("-W", command)  # the master reloads on SIGHUP
        config_files = [self.volume_path(haproxy, command[i + 1]) for i, w in enumerate(command) if w == "-f"]
        pid_file = self.volume_path(haproxy, command[command.index("-p") + 1])
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        self.assertEqual(config_files[0][1], "haproxy.cfg")
        self.assertIn("configMap", volumes[config_files[0][0]])
        self.assertIn("emptyDir", volumes[pid_file[0]])

        watchers = self.tarnwatch_containers()
        self.assertEqual(len(watchers), 2)
        used = set(re.findall(r"(?m)^\s*(?:use_backend|default_backend)\s+(\S+)", haproxy_cfg))
        for container in watchers:
            with self.subTest(container=container["name"]):
                self.assertEqual(container["args"][0], "k8s")
                (nodefile,) = self.options(container, "nodefile")
                template, output = nodefile.split(":")
                self.assertEqual(self.volume_path(container, template)[1], "backends.tpl")
                self.assertIn(self.volume_path(container, output), config_files[1:])
                self.assertEqual(set(self.options(container, "group")), used)
        (warnpid,) = self.options(self.container("tarnwatch"), "warnpid")
        self.assertEqual(self.volume_path(self.container("tarnwatch"), warnpid), pid_file)

    def local_path(self, container, path, volumes):
        """A path of the container in the local folders that stand in for its
        volumes."""
        volume, inside = self.volume_path(container, path)
        return os.path.join(volumes[volume], inside)

    def local_args(self, container, volumes, credentials):
        """The container's tarnwatch arguments with its mounts replaced by
        the local folders, and the fake API server's credentials added."""
        args = []
        for arg in container["args"]:
            for mount in container["volumeMounts"]:
                arg = arg.replace(mount["mountPath"].rstrip("/") + "/", volumes[mount["name"]] + "/")
            args.append(arg)
        for name, value in credentials.items():
            args += [name, value]
        return args

    def test_the_containers_command_lines_against_an_api_server(self):
        pki = fake_k8s.PKI(self.dir.path)
        fake = fake_k8s.FakeK8s(pki.server, namespace=NAMESPACE, items=[
            endpoints("api", [subset([address("10.0.0.1", "api-7d9-a"), address("10.0.0.2", "api-7d9-b")],
                                     [(8080, "TCP")])], namespace=NAMESPACE),
            endpoints("web", [subset([address("2001:db8::5", "web-5c4-a")], [(3000, "TCP")])],
                      namespace=NAMESPACE),
        ])
        self.addCleanup(fake.close)
        credentials = fake_k8s.write_credentials(self.dir.path, fake, pki.ca_cert)
        volumes = {}
        for volume in self.pod["volumes"]:
            volumes[volume["name"]] = self.dir / ("volume-" + volume["name"])
            os.makedirs(volumes[volume["name"]])
            if "configMap" in volume:
                for key, content in self.by_kind["ConfigMap"]["data"].items():
                    self.dir.write(os.path.join("volume-" + volume["name"], key), content)
        watcher = self.container("tarnwatch")
        (nodefile,) = self.options(watcher, "nodefile")
        output = self.local_path(watcher, nodefile.split(":")[1], volumes)
        (warnpid,) = self.options(watcher, "warnpid")
        pid_file = self.local_path(watcher, warnpid, volumes)

        # The first pass, as the init container makes it before HAProxy starts.
        status, out, err = run(self.local_args(self.container("first-pass"), volumes, credentials), timeout=30)
        self.assertEqual((status, out), (0, ""), err)
        with open(output) as f:
            first = f.read()
        self.assertRegex(first, r"^# generated by tarnwatch at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        self.assertEqual(first.split("\n", 1)[1],
                         "\n"
                         "backend api\n"
                         "    balance roundrobin\n"
                         "    server api-7d9-a 10.0.0.1:8080 check\n"
                         "    server api-7d9-b 10.0.0.2:8080 check\n"
                         "\n"
                         "backend web\n"
                         "    balance roundrobin\n"
                         "    server web-5c4-a [2001:db8::5]:3000 check\n")

        # The long-running container's command line, for one pass: HAProxy's
        # master (here a process that SIGHUP ends) is told.
        proxy = subprocess.Popen(["sleep", "60"])
        self.addCleanup(proxy.kill)
        with open(pid_file, "w") as f:
            f.write("%d\n" % proxy.pid)
        fake.store(endpoints("web", [], namespace=NAMESPACE))
        args = self.local_args(watcher, volumes, credentials) + ["--once"]
        status, out, err = run(args, timeout=30)
        self.assertEqual((status, out), (0, ""), err)
        self.assertEqual(proxy.wait(timeout=10), -signal.SIGHUP)
        with open(output) as f:
            second = f.read()
        self.assertTrue(second.endswith("backend web\n    balance roundrobin\n"
                                        "    # no ready endpoint: HAProxy answers 503\n"), second)

        # A failed listing leaves the last backends in place.
        fake.list_fault = Reply.status(503, "ServiceUnavailable", "the server is shutting down")
        status, out, err = run([a for a in args if not a.startswith("--warnpid=")], timeout=30)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("the server is shutting down", err)
        self.assertIn("can't evaluate field KeepPreviousFile", err)
        with open(output) as f:
            self.assertEqual(f.read(), second)
