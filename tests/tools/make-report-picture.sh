#!/usr/bin/env bash
# Takes the README's picture of a run's report, docs/rapport.png: a short
# program run by the logger on the simulator (the furnace slower than the
# program, so that it holds), its report made by kolvane-rapport at the end,
# and the report's first page rendered by pdftoppm. No display needed.
# Needs poppler-utils. Takes about four minutes.
# Usage: tests/tools/make-report-picture.sh [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
trap 'kill ${sim:-} 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p config
cat > config/config_four.ini <<'INI'
[four]
nom = Four à moufle
numero = F-03
emplacement = Laboratoire des matériaux, salle 12
[instrumentation]
regulateur = Eurotherm 2704
thermocouple = K classe 1
etalonnage = 2026-06-15
echeance = 2027-06-15
INI
printf '[haute]\nseuil = 60\nhysteresis = 1\ndelai = 0\n' > config/config_alarmes.ini
cat > demo.json <<'JSON'
{"format": 1, "nom": "Revenu de démonstration",
 "maintien": {"ecart": 3, "sens": "bande"},
 "segments": [
   {"type": "rampe", "cible": 65, "vitesse": 40},
   {"type": "palier", "duree": "00:01:30"},
   {"type": "rampe", "cible": 40, "duree": "00:01:00"},
   {"type": "fin", "action": "manuel", "puissance": 0}]}
JSON
"$build/bin/kolvane-sim" --speedup 12 --max-heating-rate 2 --max-cooling-rate 3 \
    --link "$work/tty" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/tty" ] && break; sleep 0.1; done
"$build/bin/kolvane-logger" --port "$work/tty" --delay 5 --quiet --program demo.json \
    --exit-at-end --charge "12 ressorts de soupape, acier 51CrV4" --lot "L-2026-118" \
    --operateur "C. Martin" 2>/dev/null
folder=$(ls -d data/runs/*/ | head -1)
# Made again here rather than waiting for the one the logger started.
"$build/bin/kolvane-rapport" "$folder" -o rapport.pdf >/dev/null
mkdir -p "$top/docs"
pdftoppm -r 80 -png -f 1 -l 1 -singlefile rapport.pdf "$top/docs/rapport"
echo "$top/docs/rapport.png"
