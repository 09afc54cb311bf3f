#!/usr/bin/python3
"""The furnaces' page in a real browser: mosquitto with the shipped
configuration on free loopback ports, two simulated controllers with their
loggers, chromium headless. Everything is asserted from the page's DOM.
A browser that cannot start is a failure, not a skip.

Usage: tst_web_page.py --bin BUILD/bin --dist BUILD/web/dist --conf packaging/mosquitto"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from weblab import Lab, By, free_port, program_file, wait_for  # noqa: E402

# The loggers' --delay 5 on their quick build, where a second of it lasts
# 200 ms: a reading a second.
INTERVAL = 1
failures = []


def check(what, condition, detail=""):
    print(("PASS " if condition else "FAIL ") + what + (f" ({detail})" if detail else ""), flush=True)
    if not condition:
        failures.append(what)


TILES = """
    return [...document.querySelectorAll('#tiles .tile')].map((t) => ({
        four: t.dataset.four, stale: t.dataset.stale, text: t.innerText,
        name: t.querySelector('.name').textContent,
        pv: t.querySelector('.pv-value').textContent,
        alarms: t.querySelector('.alarms') ? t.querySelector('.alarms').textContent : ''}));"""


def tile(d, name):
    """What a tile shows, read at once: the page redraws its tiles."""
    return next((t for t in d.execute_script(TILES) if t["four"] == name), None)


def tile_pv(d, name):
    t = tile(d, name)
    return t["pv"] if t else None


def alarm_row(d, kind):
    return d.execute_script("""
        const r = document.querySelector(`#f-alarms tr[data-kind='${arguments[0]}']`);
        return r && {state: r.dataset.state, text: r.innerText};""", kind)


def click_tile(d, name):
    d.execute_script("""[...document.querySelectorAll('#tiles .tile')]
        .find((t) => t.dataset.four === arguments[0]).click();""", name)


def red_pixels(d):
    # The PV's stroke (#c62828) drawn on the chart's canvas.
    return d.execute_script("""
        const c = document.querySelector('#chart canvas');
        if (!c) return -1;
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < px.length; i += 4)
            if (px[i] > 150 && px[i + 1] < 110 && px[i + 2] < 110 && px[i + 3] > 100) n++;
        return n;""")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--dist", required=True)
    ap.add_argument("--conf", required=True)
    args = ap.parse_args()

    lab = Lab(args.bin, args.dist, args.conf, 5, logger="kolvane-logger-quick")
    lab.tls = True
    try:
        run(lab)
    except Exception:
        # What the page said, to tell why.
        if lab.driver:
            try:
                print("page:", lab.driver.execute_script(
                    "return [document.getElementById('connection').textContent, "
                    "window.kolvane && window.kolvane.state.ignored, "
                    "window.kolvane && window.kolvane.state.lastIgnored]"))
                print("browser log:", lab.driver.get_log("browser"))
            except Exception as e:
                print("page unreachable:", e)
        raise
    finally:
        lab.close()
    if failures:
        print(f"{len(failures)} check(s) failed: " + "; ".join(failures))
        return 1
    print("All checks passed")
    return 0


def run(lab):
    lab.start_broker(["page", "four1", "four2"])
    lab.subscribe()
    program = lab.tmp / "essai.json"
    # Held while the page is looked at.
    program_file(program, "Essai court", 3600, 150)
    # A furnace slow to cool, found at 40 °C: its curve stands apart from its
    # setpoint's, and the alarm raised from its front panel once the page is
    # open stays up while the page is read.
    lab.start_furnace("four1", alarm_above=60, sim_args=["--max-cooling-rate", "0.5"])
    lab.panel("four1", "pv 40")
    lab.start_furnace("four2", program=program)
    for name in ("four1", "four2"):
        wait_for(f"{name}'s first readings", lambda: len(lab.readings(name)) >= 2, 60)
        wait_for(f"{name}'s history", lambda: lab.received(f"labo/{name}/history"), 30)

    d = lab.browser()  # raises, and so fails, when no browser starts
    opened = time.time()
    lab.open_page()
    wait_for("connected", lambda: d.find_element(By.ID, "connection").text.startswith("Connecté"), 20)
    check("the login form is gone once connected", not d.find_element(By.ID, "login").is_displayed())
    wait_for("both tiles", lambda: tile(d, "four1") and tile(d, "four2"), 20)
    check("a tile for each furnace", tile(d, "four1") is not None and tile(d, "four2") is not None)

    # The process value shown is the logger's latest reading, or the one
    # before it (one interval).
    for name in ("four1", "four2"):
        def matches():
            shown = tile_pv(d, name)
            latest = [r["pv"] for _, r in lab.readings(name)[-2:]]
            return shown is not None and shown != "—" and float(shown) in latest and (shown, latest)
        got = wait_for(f"{name}'s PV", matches, 3 * INTERVAL)
        check(f"{name}: PV within one interval of the logger's latest reading", bool(got), str(got))

    # Bad input, published as a logger may: ignored and counted, or shown
    # as text.
    before = tile_pv(d, "four2")
    lab.publish("four2", "labo/four2/reading", b"\xff\xfe\x00\x9c not text")
    # 1 MB of JSON: the shipped broker refuses it, so the page's link is
    # never held up by it; 100 kB passes the broker, and the page drops it.
    big = b'{"time":"' + b"9" * (1024 * 1024) + b'"}'
    lab.publish("four2", "labo/four2/reading", big)
    lab.publish("four2", "labo/four2/reading", b'{"time":"' + b"9" * 100_000 + b'"}')
    lab.publish("four2", "labo/four2/reading",
                b'{"time":"2026-01-01T10:00:00+01:00","cycle":99999,"pv":"12345","wsp":"1"}')
    hostile = '<img src=x onerror="window.pwned=1">'
    reading = json.dumps({"time": time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime()),
                          "cycle": 1, "pv": 21.5, "link": "connected"}).encode()
    lab.publish("four2", f"labo/four2/{hostile}/reading", reading)
    kind = "<b onclick=alert(1)>xss"
    lab.publish("four2", f"labo/four2/{hostile}/alarm/{kind}",
                b'{"state":"active_unacknowledged","priorite":"<script>window.pwned=2</script>"}')
    fake = f"four2/{hostile}"
    wait_for("the hostile name's tile", lambda: tile(d, fake), 10)
    ignored = wait_for("the ignored count", lambda: d.find_element(By.ID, "ignored").text == "3 messages ignorés"
                       and d.find_element(By.ID, "ignored").text, 10)
    check("a byte string, 100 kB of JSON and numbers as text: ignored and counted", bool(ignored), str(ignored))
    check("1 MB of JSON is refused by the broker",
          not any(len(p) >= len(big) for _, p in lab.received("labo/four2/reading")))
    check("a bad message changes nothing shown", tile_pv(d, "four2") != "12345" and before is not None)
    name = wait_for("the hostile tile's name", lambda: tile(d, fake)["name"], 10)
    check("a name with HTML is shown as text",
          name == fake and not d.find_elements(By.CSS_SELECTOR, "#tiles img, #tiles script, #tiles b"), name)
    alarm = wait_for("the hostile alarm", lambda: tile(d, fake)["alarms"], 10)
    check("an alarm's name with HTML is shown as text", kind in alarm, alarm)
    check("no script of the publishers ran", d.execute_script("return window.pwned === undefined"))

    # The page's user writes nothing: over TCP and over the page's own
    # WebSocket, the broker refuses (MQTT 5 says so).
    marker = b'{"time":"2026-01-01T10:00:00+01:00","cycle":1,"pv":4242}'
    refused = lab.publish("page", "labo/four1/reading", marker)
    out = (refused.stdout + refused.stderr).decode(errors="replace")
    check("a publish with the page's user is refused (TCP)", "Not authorized" in out, out.strip())
    ws = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const c = mqtt.connect(arguments[0], {username: 'page', password: arguments[1],
            protocolVersion: 5, reconnectPeriod: 0});
        c.on('connect', () => c.publish('labo/four1/reading', arguments[2], {qos: 1},
            (err, packet) => { done(err ? String(err.code || err.message) : 'accepted'); c.end(true); }));
        c.on('error', (e) => done('error ' + e.message));
        setTimeout(() => done('timeout'), 10000);""",
        f"ws://127.0.0.1:{lab.ws_port}/mqtt", lab.passwords["page"], marker.decode())
    check("a publish with the page's user is refused (WebSocket)", ws == "135", ws)
    time.sleep(2)
    check("nothing of it reached a subscriber",
          not any(p == marker for _, p in lab.received("labo/four1/reading")))
    check("nothing of it reached the page", tile_pv(d, "four1") != "4242")

    # The time from a reading to its display: the subscriber's arrival and
    # the page's drawing, on this machine's clock; after the bad input, whose
    # 100 kB mosquitto's WebSockets take seconds to send.
    calm = time.time()
    time.sleep(3 * INTERVAL)
    shown = d.execute_script("return window.kolvane.stats.shown")
    arrivals = {}
    for name in ("four1", "four2"):
        for t_arrived, r in lab.readings(name):
            arrivals.setdefault((name, r.get("cycle")), t_arrived)
    delays = [s["shownAt"] / 1000 - arrivals[(s["four"], s["cycle"])]
              for s in shown if (s["four"], s["cycle"]) in arrivals and s["receivedAt"] / 1000 > calm]
    check("every live reading is shown", len(delays) >= 4, f"{len(delays)} readings")
    if delays:
        print(f"FIGURE reading to display: median {statistics.median(delays) * 1000:.1f} ms, "
              f"max {max(delays) * 1000:.1f} ms over {len(delays)} readings", flush=True)

    # The furnace's page: the curve, the history drawn at once.
    click_tile(d, "four1")
    wait_for("the furnace's page", lambda: d.find_element(By.ID, "furnace").is_displayed(), 10)
    chart = wait_for("the chart", lambda: d.find_element(By.CSS_SELECTOR, "#chart canvas"), 10)
    history = int(d.find_element(By.ID, "chart").get_attribute("data-history-points"))
    first = float(d.find_element(By.ID, "chart").get_attribute("data-first-time") or "inf")
    check("the history is drawn at open", history >= 1 and first < opened - 1,
          f"{history} history points, first {opened - first:.0f} s before the page opened")
    wait_for("points on the curve", lambda: int(d.find_element(By.ID, "chart").get_attribute("data-points")) >= 3, 20)
    pixels = wait_for("the PV drawn", lambda: red_pixels(d) > 60 and red_pixels(d), 20)
    check("a curve canvas with points", chart is not None and pixels > 60, f"{pixels} PV pixels")
    history = json.loads(lab.received("labo/four1/history")[-1][1])
    check("the logger's history: one array per column, at most 120 points",
          0 < len(history["t"]) <= 120 and all(len(history[k]) == len(history["t"])
                                               for k in ("pv_min", "pv_max", "pv", "wsp")), str(history))

    # An alarm the simulator's furnace raises (found at 66 °C, past the
    # threshold) shows within two readings.
    lab.panel("four1", "pv 66")
    raised = wait_for("the alarm raised", lambda: next(
        (t for t, p in lab.received("labo/four1/alarm/haute") if b'"state":"active' in p), None), 120)

    def on_page():
        row = alarm_row(d, "haute")
        return row and row["state"].startswith("active") and time.time()
    seen = wait_for("the alarm on the page", on_page, 4 * INTERVAL, 0.1)
    between = [t for t, _ in lab.readings("four1") if max(raised, opened) < t <= seen]
    check("an alarm is shown within two readings", len(between) <= 2,
          f"{len(between)} readings between the alarm and its display")
    row = alarm_row(d, "haute")["text"]
    check("the alarm's row names it", "Température haute" in row and "active" in row, row)

    d.find_element(By.ID, "back").click()
    wait_for("the overview", lambda: d.find_element(By.ID, "overview").is_displayed(), 10)
    alarms = wait_for("the alarm on the tile",
                      lambda: tile(d, "four1")["alarms"], 10)
    check("the tile lists the unacknowledged alarm", "Température haute" in alarms, alarms)

    # The other furnace's program.
    click_tile(d, "four2")
    wait_for("four2's program", lambda: "Essai court" in d.find_element(By.ID, "f-program").text, 10)
    check("the program is shown", "Essai court" in d.find_element(By.ID, "f-program").text)
    plan = wait_for("the plan ahead", lambda: d.execute_script(
        "return [...document.querySelectorAll('#f-plan tbody tr')].map((r) => r.innerText)"), 10)
    check("the program's plan ahead is listed", any("150 °C" in row for row in plan), str(plan))
    d.find_element(By.ID, "back").click()
    wait_for("the overview", lambda: d.find_element(By.ID, "overview").is_displayed(), 10)

    # A logger stopped: its tile turns grey with the time of its data.
    check("a live tile is not grey", tile(d, "four2")["stale"] == "false")
    lab.stop_logger("four2")
    last = lab.readings("four2")[-1][1]["time"]
    grey = wait_for("four2 greyed", lambda: tile(d, "four2")["stale"] == "true"
                    and tile(d, "four2")["text"], 3 * INTERVAL + 10)
    check("a tile greyed after its logger stopped", f"données du {last[11:16]}" in grey, grey.replace("\n", " | "))

    # Over wss://, with the broker's certificate. The page comes from the
    # plain listener: mosquitto 2.0's libwebsockets offers HTTP/2 over TLS
    # and then sends nothing back to a browser that takes it.
    d.get(f"http://127.0.0.1:{lab.ws_port}/index.html#wss://page@127.0.0.1:{lab.wss_port}/labo")
    box = wait_for("the password's field", lambda: d.find_element(By.ID, "login-password"), 10)
    wait_for("the login form", box.is_displayed, 10)
    box.send_keys(lab.passwords["page"])
    d.find_element(By.ID, "login-go").click()
    said = wait_for("connected over wss", lambda: d.find_element(By.ID, "connection").text.startswith("Connecté")
                    and d.find_element(By.ID, "connection").text, 20)
    check("the page works over wss://", f"wss://127.0.0.1:{lab.wss_port}" in said and
          wait_for("four1 over wss", lambda: tile_pv(d, "four1") not in (None, "—"), 3 * INTERVAL), said)

    # A wrong password, then a wrong address: said, and tried again later.
    d.get(lab.page_url(user="four1"))
    d.refresh()
    lab.open_page(user="four1", password="pas-le-bon")
    said = wait_for("the refusal", lambda: d.find_element(By.ID, "connection").text.startswith(
        "Connexion au courtier impossible : ") and d.find_element(By.ID, "connection").text, 20)
    check("a wrong password is said", "mot de passe refusé" in said, said)
    again = wait_for("a second try", lambda: "Nouvel essai dans 4 s" in d.find_element(By.ID, "connection").text, 20)
    check("it tries again, with back-off", bool(again))
    dead = free_port()
    d.get(f"http://127.0.0.1:{lab.ws_port}/index.html#ws://127.0.0.1:{dead}/labo")
    said = wait_for("the unreachable broker", lambda: d.find_element(By.ID, "connection").text.startswith(
        "Connexion au courtier impossible : ") and d.find_element(By.ID, "connection").text, 20)
    check("a wrong address is said", f"127.0.0.1:{dead}" in said, said)


if __name__ == "__main__":
    sys.exit(main())
