#!/usr/bin/python3
"""The furnaces' page: its size (bundled, gzipped) and its memory after one
hour of a ten-furnace lab, beside the page just connected as the reference.
The hour is published faster than real time: for each furnace 720 readings
(one each 5 s), 60 histories, 60 program messages and a few events and
alarms, times spread over the last hour, through mosquitto with the shipped
configuration; the memory is Chromium's JS heap after a garbage collection,
and the DOM's node count.

Usage: bench_web.py --dist BUILD/web/dist --conf packaging/mosquitto"""

import argparse
import gzip
import json
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "web"))
from weblab import Lab, By, wait_for  # noqa: E402

FURNACES = 10
INTERVAL = 5
HOUR = 3600


def sizes(dist):
    print("Page size           raw        gzip -9")
    total_raw = total_gz = 0
    for name in ("index.html", "kolvane.js"):
        data = (Path(dist) / name).read_bytes()
        gz = len(gzip.compress(data, 9))
        total_raw += len(data)
        total_gz += gz
        print(f"  {name:<14} {len(data) / 1024:8.1f} kB {gz / 1024:8.1f} kB")
    print(f"  {'total':<14} {total_raw / 1024:8.1f} kB {total_gz / 1024:8.1f} kB")


def memory(d):
    d.execute_cdp_cmd("HeapProfiler.enable", {})
    d.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    d.execute_cdp_cmd("Performance.enable", {})
    m = {x["name"]: x["value"] for x in d.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    return m["JSHeapUsedSize"], m["Nodes"]


def hour_of(name, start):
    """The lines of each topic for one furnace's hour, oldest first."""
    readings, histories, programs, events = [], [], [], []
    minutes = []
    for i in range(HOUR // INTERVAL):
        t = start + i * INTERVAL
        pv = round(20 + min(480, i * 0.7) + (i % 7) * 0.1, 2)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(t))
        readings.append(json.dumps({"time": stamp, "elapsed": i * INTERVAL, "cycle": i, "pv": pv,
                                    "wsp": pv + 2, "tsp": 500, "top": 40.5, "wop": 40.5, "mode": "auto",
                                    "link": "connected", "link_text": "connecté"}))
        if i % 12 == 0:
            minutes.append((int(t), pv))
            last = minutes[-120:]
            histories.append(json.dumps({"step_s": 60, "t": [m[0] for m in last],
                                         "pv_min": [m[1] - 0.5 for m in last], "pv_max": [m[1] + 0.5 for m in last],
                                         "pv": [m[1] for m in last], "wsp": [m[1] + 2 for m in last]}))
            programs.append(json.dumps({"nom": "Recuit 500", "segment": 1, "segments": 5, "etat": "en cours",
                                        "consigne": pv + 2, "restant_s": HOUR * 5 - i * INTERVAL,
                                        "restant": "04:00:00", "plan": [[0, pv + 2], [3600, 500], [10800, 500],
                                                                        [21600, 200]]}))
        if i % 60 == 0:
            events.append(json.dumps({"time": stamp, "cycle": i, "kind": "programme",
                                      "text": f"Programme « Recuit 500 » : étape {i}"}))
    return {"reading": readings, "history": histories, "program": programs, "event": events}


def publish_hour(lab):
    start = time.time() - HOUR
    procs = []
    for n in range(1, FURNACES + 1):
        name = f"four{n}"
        for what, lines in hour_of(name, start).items():
            p = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(lab.tcp_port),
                                  "-u", name, "-P", lab.passwords[name], "-q", "1", "-l",
                                  "-t", f"labo/{name}/{what}"] + (["-r"] if what != "event" else []),
                                 stdin=subprocess.PIPE)
            p.stdin.write(("\n".join(lines) + "\n").encode())
            p.stdin.close()
            procs.append(p)
        lab.publish(name, f"labo/{name}/alarm/haute",
                    b'{"state":"active_unacknowledged","value":480,"threshold":450,"since":null}', "-r")
    for p in procs:
        p.wait(timeout=300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", required=True)
    ap.add_argument("--conf", required=True)
    args = ap.parse_args()
    sizes(args.dist)
    names = [f"four{n}" for n in range(1, FURNACES + 1)]
    lab = Lab("/nonexistent", args.dist, args.conf, INTERVAL)
    try:
        # The shipped ACL names four1 and four2; the bench's lab has ten.
        lab.conf_dir = Path(lab.tmp / "conf")
        lab.conf_dir.mkdir()
        (lab.conf_dir / "kolvane.conf").write_text((Path(args.conf) / "kolvane.conf").read_text())
        (lab.conf_dir / "kolvane.acl").write_text("user page\ntopic read labo/#\n" + "".join(
            f"user {n}\ntopic write labo/{n}/#\n" for n in names))
        lab.start_broker(["page"] + names)
        d = lab.browser()
        lab.open_page()
        wait_for("connected", lambda: d.find_element(By.ID, "connection").text.startswith("Connecté"), 20)
        time.sleep(2)
        base_heap, base_nodes = memory(d)
        began = time.monotonic()
        publish_hour(lab)
        wait_for("every reading received", lambda: d.execute_script(
            "return window.kolvane.stats.received") >= FURNACES * HOUR // INTERVAL, 300, 0.5)
        took = time.monotonic() - began
        time.sleep(2)
        heap, nodes = memory(d)
        d.get(lab.page_url(four="four1"))
        wait_for("the chart", lambda: d.find_element(By.CSS_SELECTOR, "#chart canvas"), 20)
        time.sleep(2)
        chart_heap, chart_nodes = memory(d)
        print(f"\nMemory, {FURNACES} furnaces, one hour ({FURNACES * HOUR // INTERVAL} readings, "
              f"published in {took:.0f} s instead of an hour)")
        print("                                 JS heap     DOM nodes")
        print(f"  connected, nothing yet (ref) {base_heap / 2**20:7.1f} MB {base_nodes:9.0f}")
        print(f"  overview after the hour      {heap / 2**20:7.1f} MB {nodes:9.0f}")
        print(f"  a furnace's page, its curve  {chart_heap / 2**20:7.1f} MB {chart_nodes:9.0f}")
    finally:
        lab.close()


if __name__ == "__main__":
    main()
