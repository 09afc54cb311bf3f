"""A lab on loopback for the page's tests: mosquitto with the shipped
configuration on free ports, simulated controllers with their loggers, a
subscriber that notes when each message arrived, and Debian's chromium
headless through chromedriver. Run by /usr/bin/python3 (Debian's selenium)."""

import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


_handed = set()


def free_port():
    """A port free now, and never one handed out before in this run."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in _handed:
            _handed.add(port)
            return port


def wait_for(what, predicate, timeout, step=0.2):
    """predicate's value once true; a failure naming what was awaited otherwise."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = predicate()
        except Exception as e:  # the DOM may be redrawn meanwhile
            last = e
        else:
            if last:
                return last
        time.sleep(step)
    raise AssertionError(f"{what}: not within {timeout} s (last: {last!r})")


def program_file(path, name, hold_s, jump_to):
    Path(path).write_text(json.dumps({
        "format": 1, "nom": name,
        "segments": [
            {"type": "palier", "duree": time.strftime("%H:%M:%S", time.gmtime(hold_s))},
            {"type": "saut", "cible": jump_to},
            {"type": "palier", "duree": "01:00:00"},
        ],
    }, ensure_ascii=False), encoding="utf-8")


class Lab:
    """Everything started here is stopped by close(), in reverse order."""

    def __init__(self, bin_dir, dist, conf_dir, interval=5, logger="kolvane-logger"):
        # CTest's timeout sends SIGTERM: unwind, so that close() still runs.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
        self.bin = Path(bin_dir).resolve()
        self.dist = Path(dist).resolve()
        self.conf_dir = Path(conf_dir)
        self.interval = interval  # the loggers' --delay
        self.logger = logger
        self.tmp = Path(tempfile.mkdtemp(prefix="kolvane-web-"))
        self.procs = []
        self.loggers = {}
        self.passwords = {}
        self.messages = []  # (arrival time.time(), topic, payload bytes)
        self.lock = threading.Lock()
        self.driver = None
        self.tls = False  # set before start_broker for a wss:// listener too
        self.spki = None

    # --- the broker -------------------------------------------------

    def start_broker(self, users):
        self.tcp_port, self.ws_port = free_port(), free_port()
        passwd = self.tmp / "kolvane.passwd"
        for user in users:
            self.passwords[user] = secrets.token_urlsafe(12)
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if not passwd.exists() else [])
                           + [str(passwd), user, self.passwords[user]], check=True)
        acl = self.tmp / "kolvane.acl"
        shutil.copy(self.conf_dir / "kolvane.acl", acl)
        # The shipped configuration, only its ports bound to loopback and its
        # files found here: each line must be where the README says.
        conf = (self.conf_dir / "kolvane.conf").read_text(encoding="utf-8")
        swaps = {
            "listener 1883\n": f"listener {self.tcp_port} 127.0.0.1\n",
            "listener 9001\n": f"listener {self.ws_port} 127.0.0.1\n",
            "password_file /etc/mosquitto/kolvane.passwd\n": f"password_file {passwd}\n",
            "acl_file /etc/mosquitto/kolvane.acl\n": f"acl_file {acl}\n",
            "http_dir /usr/share/kolvane/web\n": f"http_dir {self.dist}\n",
        }
        for old, new in swaps.items():
            assert conf.count(old) == 1, f"the shipped kolvane.conf has no line {old.strip()!r}"
            conf = conf.replace(old, new)
        if self.tls:
            # wss:// and https:// with the broker's own certificate, which the
            # browser is told to trust by its key (the lab's CA would be).
            self.wss_port = free_port()
            key, cert = self.tmp / "broker.key", self.tmp / "broker.crt"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
            der = subprocess.run(f"openssl x509 -in '{cert}' -pubkey -noout | openssl pkey -pubin -outform der"
                                 " | openssl dgst -sha256 -binary | base64", shell=True, check=True,
                                 capture_output=True).stdout.decode().strip()
            self.spki = der
            conf += (f"\nlistener {self.wss_port} 127.0.0.1\nprotocol websockets\n"
                     f"http_dir {self.dist}\ncertfile {cert}\nkeyfile {key}\n")
        if os.geteuid() == 0:
            # As root, mosquitto would become the user "mosquitto", who may
            # not read this test's private folder.
            conf += "user root\n"
        (self.tmp / "mosquitto.conf").write_text(conf, encoding="utf-8")
        log = open(self.tmp / "mosquitto.log", "wb")
        self.broker = self.spawn(["mosquitto", "-c", str(self.tmp / "mosquitto.conf")],
                                 stdout=log, stderr=subprocess.STDOUT)
        for port in (self.tcp_port, self.ws_port) + ((self.wss_port,) if self.tls else ()):
            wait_for(f"mosquitto listening on {port}", lambda: self.connectable(port), 10)

    @staticmethod
    def connectable(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def subscribe(self, user="page"):
        """Notes every message under labo/ with the time it arrived."""
        p = self.spawn(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.tcp_port),
                        "-u", user, "-P", self.passwords[user], "-t", "labo/#", "-q", "1",
                        "-F", "%U\t%t\t%x"], stdout=subprocess.PIPE)

        def read():
            for line in p.stdout:
                parts = line.rstrip(b"\n").split(b"\t")
                if len(parts) != 3:
                    continue
                payload = bytes.fromhex(parts[2].decode()) if parts[2] else b""
                with self.lock:
                    self.messages.append((float(parts[0]), parts[1].decode(), payload))

        threading.Thread(target=read, daemon=True).start()

    def received(self, topic):
        with self.lock:
            return [(t, p) for (t, top, p) in self.messages if top == topic]

    def readings(self, name):
        """The logger's readings, leaving out what a test published there."""
        out = []
        for t, p in self.received(f"labo/{name}/reading"):
            try:
                r = json.loads(p.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                continue
            if isinstance(r, dict) and isinstance(r.get("pv"), (int, float, type(None))) \
                    and isinstance(r.get("time"), str) and len(r["time"]) < 40 and r.get("cycle") != 99999:
                out.append((t, r))
        return out

    def publish(self, user, topic, payload, *extra):
        """mosquitto_pub over TCP, MQTT 5 so that a refusal comes back."""
        return subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.tcp_port),
                               "-V", "mqttv5", "-q", "1", "-u", user, "-P", self.passwords[user],
                               "-t", topic, "-s", *extra], input=payload,
                              capture_output=True, timeout=20)

    # --- the furnaces -----------------------------------------------

    def start_furnace(self, name, program=None, alarm_above=None, sim_args=()):
        work = self.tmp / name
        (work / "config").mkdir(parents=True)
        link = work / "tty"
        # Its front panel: a file the simulator follows (see panel()).
        (work / "panel").touch()
        self.spawn([str(self.bin / "kolvane-sim"), "--link", str(link), "--speedup", "20", "--quiet",
                    "--panel", str(work / "panel"), *sim_args])
        wait_for(f"{name}'s simulator", link.exists, 10)
        pw = work / "mqtt.pw"
        pw.write_text(self.passwords[name] + "\n")
        pw.chmod(0o600)
        if alarm_above is not None:
            (work / "config" / "config_alarmes.ini").write_text(
                f"[haute]\nseuil = {alarm_above}\nhysteresis = 2\ndelai = 0\n", encoding="utf-8")
        args = [str(self.bin / self.logger), "--port", str(link), "--delay", str(self.interval),
                "--quiet", "--mqtt",
                f"mqtt://{name}@127.0.0.1:{self.tcp_port}/labo/{name}?password_file={pw}"]
        if program:
            args += ["--program", str(program)]
        log = open(work / "logger.log", "wb")
        self.loggers[name] = self.spawn(args, cwd=work, stdout=log, stderr=subprocess.STDOUT)
        return work

    def panel(self, name, line):
        """A command at the furnace's front panel, e.g. "pv 66"."""
        with open(self.tmp / name / "panel", "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def stop_logger(self, name):
        p = self.loggers[name]
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=20)

    # --- the browser ------------------------------------------------

    def browser(self, width=1280, height=900):
        chromium = os.environ.get("KOLVANE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
        driver_path = os.environ.get("KOLVANE_CHROMEDRIVER") or shutil.which("chromedriver")
        if not chromium or not driver_path:
            raise AssertionError("no browser: install chromium and chromium-driver "
                                 "(or set KOLVANE_CHROMIUM and KOLVANE_CHROMEDRIVER)")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        # A closed network: nothing fetched behind the page's back.
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self.tmp / 'chromium'}",
                     f"--window-size={width},{height}", "--lang=fr-FR"]:
            options.add_argument(flag)
        if self.spki:
            options.add_argument(f"--ignore-certificate-errors-spki-list={self.spki}")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(driver_path), options=options)
        self.driver.set_page_load_timeout(30)
        return self.driver

    def page_url(self, user="page", four=None):
        url = f"http://127.0.0.1:{self.ws_port}/index.html#ws://{user}@127.0.0.1:{self.ws_port}/labo"
        return url + (f"?four={four}" if four else "")

    def open_page(self, user="page", password=None, four=None):
        d = self.driver
        d.get(self.page_url(user, four))
        box = wait_for("the password's field", lambda: d.find_element(By.ID, "login-password"), 10)
        wait_for("the login form shown", box.is_displayed, 10)
        box.send_keys(self.passwords[user] if password is None else password)
        d.find_element(By.ID, "login-go").click()

    def close(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if not os.environ.get("KOLVANE_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)
