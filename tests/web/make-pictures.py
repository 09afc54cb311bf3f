#!/usr/bin/python3
"""The README's pictures of the page: the overview and a furnace's page,
taken from a lab like the browser test's (two simulated furnaces, their
loggers, mosquitto with the shipped configuration, chromium headless).
Usage: make-pictures.py --bin BUILD/bin --dist BUILD/web/dist --conf packaging/mosquitto --out docs"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from weblab import Lab, By, wait_for  # noqa: E402
import json  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    for name in ("--bin", "--dist", "--conf", "--out"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    lab = Lab(args.bin, args.dist, args.conf, 5)
    try:
        lab.start_broker(["page", "four1", "four2"])
        program = lab.tmp / "recuit.json"
        program.write_text(json.dumps({"format": 1, "nom": "Recuit court", "segments": [
            {"type": "palier", "duree": "00:00:20"},
            {"type": "rampe", "cible": 120, "vitesse": 60},
            {"type": "palier", "duree": "00:10:00"},
            {"type": "rampe", "cible": 40, "duree": "00:20:00"},
            {"type": "fin", "action": "manuel", "puissance": 0}]}, ensure_ascii=False), encoding="utf-8")
        lab.start_furnace("four1", program=program, alarm_above=100)
        lab.start_furnace("four2")
        time.sleep(100)
        lab.stop_logger("four2")
        time.sleep(20)
        d = lab.browser(1100, 560)
        lab.open_page()
        wait_for("two tiles", lambda: len(d.find_elements(By.CSS_SELECTOR, "#tiles .tile")) == 2, 20)
        time.sleep(6)
        out = Path(args.out)
        d.save_screenshot(str(out / "web-overview.png"))
        d.set_window_size(1100, 1500)
        d.get(lab.page_url(four="four1"))
        wait_for("the chart", lambda: d.find_element(By.CSS_SELECTOR, "#chart canvas"), 20)
        time.sleep(6)
        d.save_screenshot(str(out / "web-furnace.png"))
        print(f"{out / 'web-overview.png'} and {out / 'web-furnace.png'}")
    finally:
        lab.close()


if __name__ == "__main__":
    main()
