#!/usr/bin/python3
"""The web console in a real browser against the real service.

The driver is installed under a private VESK_ROOT, a temporary directory is offered as a filtered
volume, nimbreld records what a shell does there, and headless Chromium (through chromedriver and
Selenium) goes through the console in one browser session: sign-in refused and accepted, the tree
opened to a written file by its address, a file named like an HTML tag, the chronological list
filtered by kind, find, the log, the live view, a change without the CSRF token, sign-out.

Usage: browser_test.py NIMBRELD VESKD VESK_HOST VESK_SYS [--screenshots DIR]
Root only (the host mounts file systems); exits 77 (skipped) without root, /dev/fuse, Chromium or
Selenium. With --screenshots it also saves each page at a desktop and a phone size.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
XSS_NAME = "<img src=x onerror=alert(1)>"


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quiet(*command, env):
    subprocess.run(command, env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def eventually(what, done, timeout=30.0, step=0.05):
    until = time.monotonic() + timeout
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > until:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Service_:
    """Host, driver and nimbreld under a private root."""

    def __init__(self, nimbreld, veskd, host, image):
        self.root = tempfile.mkdtemp(prefix="nimbreld-console-")
        os.chmod(self.root, 0o755)
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        self.env = dict(os.environ, VESK_ROOT=os.path.join(self.root, "vesk"), VESK_HOST=host)
        self.veskd = veskd
        self.loaded = False
        self.process = None
        quiet(host, "volumes", "add", self.data, env=self.env)
        # A root-owned copy: the host loads only an image no one but root could have changed.
        os.makedirs(os.path.join(self.root, "image"))
        shutil.copy(image, os.path.join(self.root, "image", "vesk.sys"))
        quiet(veskd, "install", os.path.join(self.root, "image"), env=self.env)
        quiet(veskd, "load", env=self.env)
        self.loaded = True
        self.port = free_port()
        self.log_path = os.path.join(self.root, "nimbreld.log")
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [nimbreld, "--foreground", "--user", "root", "--port", str(self.port)],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        eventually("the engine connection", lambda: "Connected to the engine" in self.log())
        with open(os.path.join(self.env["VESK_ROOT"], "state/nimbreld/password")) as f:
            self.password = f.readline().strip()
        self.url = f"http://127.0.0.1:{self.port}"

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        """Stops everything; the service's exit status (a sanitizer's finding makes it fail)."""
        status = 0
        if self.process:
            self.process.send_signal(signal.SIGTERM)
            status = self.process.wait(30)
            if status != 0:
                print(self.log(), file=sys.stderr)
        if self.loaded:
            quiet(self.veskd, "unload", env=self.env)
        shutil.rmtree(self.root, ignore_errors=True)
        return status

    def write(self, name, text):
        subprocess.run(["/bin/sh", "-c", 'printf "%s" "$2" > "$1"', "sh",
                        os.path.join(self.data, name), text], check=True)


class Api:
    """The console's JSON as the page reads it, signed in with a cookie of its own."""

    def __init__(self, service):
        self.service = service
        request = urllib.request.Request(
            service.url + "/console/api/session", method="POST",
            data=json.dumps({"password": service.password}).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as reply:
            self.cookie = reply.headers["Set-Cookie"].split(";")[0]

    def get(self, path):
        request = urllib.request.Request(self.service.url + "/console/api/" + path,
                                         headers={"Cookie": self.cookie})
        with urllib.request.urlopen(request) as reply:
            return json.load(reply)

    def stored(self, path):
        rows = self.get("chronological?from=end&limit=1000")["rows"]
        return [row for row in rows if row["file"] == path]


def check_headers(service):
    """Every console response: a policy without inline script, no framing, no caching."""
    for path in ["/", "/console/app.js", "/console/console.css", "/console/api/session"]:
        with urllib.request.urlopen(service.url + path) as reply:
            csp = reply.headers["Content-Security-Policy"] or ""
            assert "script-src 'self'" in csp and "unsafe-inline" not in csp, (path, csp)
            assert "frame-ancestors 'none'" in csp, (path, csp)
            assert reply.headers["X-Frame-Options"] == "DENY", path
            assert reply.headers["Cache-Control"] == "no-store", path
            assert reply.headers["X-Content-Type-Options"] == "nosniff", path
    # The protocol's POST to / is unchanged: Basic authentication, not the console's sign-in.
    request = urllib.request.Request(service.url + "/", method="POST", data=b"<root/>")
    try:
        urllib.request.urlopen(request)
        raise AssertionError("the protocol answered without authentication")
    except urllib.error.HTTPError as e:
        assert e.code == 401 and "Basic" in e.headers["WWW-Authenticate"], e


def browser():
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        skip("chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="console-chromium-")
    for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--window-size=1280,860", f"--user-data-dir={profile}"]:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(driver), options=options), profile


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 2
    nimbreld, veskd, host, image = sys.argv[1:5]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        skip("needs root and /dev/fuse")
    started = time.monotonic()
    service = Service_(nimbreld, veskd, host, image)
    driver = None
    profile = None
    passed = False
    try:
        service.write("notes.txt", "hello console")
        service.write(XSS_NAME, "x")
        api = Api(service)
        notes = os.path.join(service.data, "notes.txt")
        eventually("the writes stored", lambda: len(api.stored(notes)) >= 2
                   and api.stored(os.path.join(service.data, XSS_NAME)))
        check_headers(service)

        driver, profile = browser()
        wait = WebDriverWait(driver, 15)
        by_id = lambda name: driver.find_element(By.ID, name)

        def settled():
            """Waits until the page shows the current address, and returns its rows' texts
            (read in one go, so a re-render cannot leave a stale row behind)."""
            wait.until(lambda d: d.execute_script(
                "const m = document.getElementById('main');"
                "return m.dataset.shown === location.hash && !m.hasAttribute('aria-busy');"))
            return driver.execute_script(
                "return [...document.querySelectorAll('#main tbody tr')].map(r => r.innerText);")

        def open_page(address):
            driver.get(service.url + "/" + address)
            return settled()

        def shoot(name):
            if not shots:
                return
            os.makedirs(shots, exist_ok=True)
            for size, (width, height) in {"desktop": (1280, 860), "phone": (390, 844)}.items():
                driver.set_window_size(width, height)
                time.sleep(0.3)
                driver.save_screenshot(os.path.join(shots, f"console-{name}-{size}.png"))
            driver.set_window_size(1280, 860)
            # The dark look, as a system that prefers it gets.
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
            time.sleep(0.3)
            driver.save_screenshot(os.path.join(shots, f"console-{name}-dark.png"))
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

        # Sign-in: a wrong password is refused, the right one accepted.
        driver.get(service.url + "/")
        wait.until(lambda d: by_id("signin").is_displayed())
        shoot("signin")
        by_id("password").send_keys("not the password")
        by_id("password").send_keys(Keys.ENTER)
        wait.until(lambda d: "wrong" in by_id("signin-error").text)
        assert not by_id("app").is_displayed()
        by_id("password").clear()
        by_id("password").send_keys(service.password)
        by_id("signin-button").click()
        wait.until(lambda d: by_id("app").is_displayed())

        # The tree opened to the written file by its address; its create and write with the
        # user and the process.
        components = ["%2F"] + [p for p in service.data.split("/") if p]
        file_url = "#/files/" + "/".join(components) + "/notes.txt"
        texts = open_page(file_url)
        assert driver.find_element(By.CSS_SELECTOR, "li.selected a.node").text == "notes.txt"
        sh = os.path.realpath("/bin/sh")
        for kind in ["Create", "Write"]:
            assert any(kind in t and "root" in t and sh in t for t in texts), (kind, texts)
        # Each ancestor is open in the tree, the data directory among them.
        assert driver.find_elements(By.XPATH, f"//li[@aria-expanded='true']/div/a[text()='data']")
        # Keyboard: Up from the selected file reaches the node above it.
        selected = driver.find_element(By.CSS_SELECTOR, "li.selected a.node")
        selected.send_keys(Keys.ARROW_UP)
        assert driver.switch_to.active_element != selected
        # An operation's own address marks it.
        operation = driver.find_element(By.CSS_SELECTOR, "#main tbody tr").get_attribute("data-id")
        open_page(file_url + "?op=" + operation)
        assert driver.find_elements(By.CSS_SELECTOR, f"tr.selected[data-id='{operation}']")
        shoot("files")

        # A name like an HTML tag is shown as text, never run.
        open_page("#/files/" + "/".join(components) + "/" + urllib.parse.quote(XSS_NAME, safe=""))
        assert driver.find_element(By.CSS_SELECTOR, "li.selected a.node").text == XSS_NAME
        assert driver.find_element(By.CSS_SELECTOR, ".ops-pane h2").text.endswith(XSS_NAME)
        assert driver.execute_script("return document.querySelectorAll('img').length") == 0
        try:
            driver.switch_to.alert
            raise AssertionError("a file name ran as script")
        except NoAlertPresentException:
            pass

        # The chronological list filtered by kind.
        assert len(open_page("#/chronological")) > 2
        Select(driver.find_element(By.NAME, "kind")).select_by_visible_text("Write")
        wait.until(lambda d: "kind=3" in d.current_url)
        settled()
        kinds = driver.execute_script(
            "return [...document.querySelectorAll('#main td.kind')].map(c => c.textContent);")
        assert set(kinds) == {"Write"}, kinds
        assert any(notes in text for text in settled())
        shoot("chronological")

        # Find by a name pattern.
        open_page("#/find")
        driver.find_element(By.NAME, "pattern").send_keys("NOTES*", Keys.ENTER)
        wait.until(lambda d: "pattern=" in d.current_url)
        settled()
        found = driver.execute_script(
            "return [...document.querySelectorAll('ul.found a')].map(a => a.textContent);")
        assert found == [notes], found
        shoot("find")

        # The service log.
        assert any("Web console: signed in" in text for text in open_page("#/log"))
        shoot("log")

        # The live view: a file written after it opened shows within a second.
        open_page("#/live")
        wait.until(lambda d: "Watching" in d.find_element(By.CSS_SELECTOR, ".live-status").text)
        live = os.path.join(service.data, "live.txt")
        written = time.monotonic()
        service.write("live.txt", "now")
        eventually("the live row", lambda: driver.execute_script(
            "return [...document.querySelectorAll('table.live tbody tr')]"
            ".some(r => r.innerText.includes(arguments[0]));", live), timeout=5, step=0.02)
        seen = time.monotonic() - written
        print(f"live view: the write showed after {seen:.3f} s")
        assert seen < 1.0, seen
        shoot("live")

        # A change without the CSRF token is refused (and the session stays).
        status = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/console/api/signout', {method: 'POST', body: '{}',
                  headers: {'Content-Type': 'application/json'}}).then(r => done(r.status));""")
        assert status == 403, status
        # Sign-out ends the session: the page shows the sign-in, the API refuses.
        open_page("#/files")
        by_id("signout").click()
        wait.until(lambda d: by_id("signin").is_displayed())
        status = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/console/api/files').then(r => done(r.status));""")
        assert status == 401, status
        passed = True
    except BaseException:
        print(service.log(), file=sys.stderr)
        if driver:
            print(driver.get_log("browser") if hasattr(driver, "get_log") else "", file=sys.stderr)
        raise
    finally:
        if driver:
            driver.quit()
        if profile:
            shutil.rmtree(profile, ignore_errors=True)
        status = service.stop()
    assert status == 0, f"nimbreld ended with status {status}"
    if passed:
        print(f"browser test passed in {time.monotonic() - started:.1f} s")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
