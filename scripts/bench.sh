#!/usr/bin/env bash
# Times this library against the reference library, side by side in one run:
# the same client program (bench/side_by_side_client.cpp) built once against
# libqelzt11.so and once against the reference library, run in turns on the
# same machine against the same slapd. Prints one line per case with both
# figures (medians over every repetition) and the ratio ours / reference.
#
# For the searches it also prints the mean processor time per search of
# each client: a wait checks without sleeping for a short while first, which
# shows there.
#
# Usage: scripts/bench.sh [ROUNDS]   (default 9; each round runs every case
# of both programs, back to back)
# Each run reports the median time of its iterations; a case's figure is the
# median over the rounds, so iterations that lost the processor to other work
# weigh nothing. The figures are only worth
# comparing on a quiet machine: the load average is printed before and after.
#
# Then the secure sessions (bench/tls_bench): a TLS 1.3 handshake and a 1 MiB
# transfer through nzos_ against the same steps written straight on libssl,
# in the same run, with the ratio nzos_ / libssl of wall and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-9}
build=$root/build-bench

bash scripts/setup.sh >/dev/null

echo "== building the side-by-side client against both libraries"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELZT_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target side_by_side_ours side_by_side_reference >/dev/null
ours=$build/bench/side_by_side_ours
reference=$build/bench/side_by_side_reference

work=$(mktemp -d)
slapd_pid=
cleanup() {
  if [ -n "$slapd_pid" ]; then
    kill "$slapd_pid" 2>/dev/null || true
    wait "$slapd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The directory: o=bench and 40 people under it, six attributes each.
{
  printf 'dn: o=bench\nobjectClass: organization\no: bench\n\n'
  for i in $(seq 0 39); do
    printf 'dn: uid=user%d,o=bench\nobjectClass: inetOrgPerson\nuid: user%d\n' "$i" "$i"
    printf 'cn: User Number %d\ncn: User %d\nsn: Number %d\n' "$i" "$i" "$i"
    printf 'mail: user%d@example.org\nmail: u%d@mail.example.org\n' "$i" "$i"
    printf 'description: Entry %d of the bench directory\n\n' "$i"
  done
} >"$work/bench.ldif"
mkdir -p "$work/db"
cat >"$work/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $work/slapd.pid
database mdb
maxsize 16777216
suffix "o=bench"
rootdn "cn=admin,o=bench"
directory $work/db
access to * by * read
CONF
/usr/sbin/slapadd -q -f "$work/slapd.conf" -b "o=bench" -l "$work/bench.ldif" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/sbin/slapd -f "$work/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0 >"$work/slapd.log" 2>&1 &
slapd_pid=$!
for _ in $(seq 100); do
  ldapsearch -x -H "ldap://127.0.0.1:$port" -b "o=bench" -s base dn >/dev/null 2>&1 && break
  sleep 0.1
done
export QELZT_BENCH_LDAP_PORT=$port

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Each case of the two programs runs back to back, in turns (the order
# alternating by round), so both see the same load on the shared machine.
cases=(BM_BerEncode100 BM_BerDecode100 BM_SearchBase BM_SearchOneLevel40)
args=(--benchmark_format=json --benchmark_min_time=0.3)
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then order=(ours reference); else order=(reference ours); fi
  for c in "${cases[@]}"; do
    for who in "${order[@]}"; do
      program=$ours
      [ "$who" = reference ] && program=$reference
      "$program" "${args[@]}" --benchmark_filter="^$c/" >"$work/$who.$c.$r.json" 2>/dev/null
    done
  done
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
# name, label, unit, scale from ns
cases = [
    ("BM_BerEncode100", "BER encode, 100-entry result", "ns/entry", 1.0),
    ("BM_BerDecode100", "BER decode, 100-entry result", "ns/entry", 1.0),
    ("BM_SearchBase", "search round trip, base object", "us/search", 1e-3),
    ("BM_SearchOneLevel40", "search, one level, 40 entries", "us/search", 1e-3),
]
figures, cpu = {}, {}
units_ns = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
for who in ("ours", "reference"):
    for case, _, _, _ in cases:
        for r in range(1, rounds + 1):
            with open("%s/%s.%s.%d.json" % (work, who, case, r)) as f:
                data = json.load(f)
            for b in data["benchmarks"]:
                if b.get("run_type") != "iteration" or b.get("error_occurred") or "median_ns" not in b:
                    continue
                figures.setdefault((who, case), []).append(b["median_ns"])
                cpu.setdefault((who, case), []).append(b["cpu_time"] * units_ns[b.get("time_unit", "ns")])
for name, label, unit, scale in cases:
    o, f = figures.get(("ours", name)), figures.get(("reference", name))
    if not o or not f:
        print("%-32s no figures (the case failed)" % label)
        continue
    mo, mf = statistics.median(o) * scale, statistics.median(f) * scale
    line = "%-32s ours %9.1f %s  reference %9.1f %s  ratio %.2f" % (label, mo, unit, mf, unit, mo / mf)
    if name.startswith("BM_Search"):
        # A wait checks without sleeping for a short while first, so the
        # client's processor time per search is shown beside the times.
        line += "  (mean CPU ours %.1f, reference %.1f us)" % (
            statistics.median(cpu[("ours", name)]) / 1e3, statistics.median(cpu[("reference", name)]) / 1e3)
    print(line)
PY

echo "== secure sessions: nzos_ against libssl (bench/tls_bench)"
tls_build=$root/build-bench-tls
cmake -S "$root" -B "$tls_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tls_build" -j 4 --target tls_bench >/dev/null
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$tls_build/bench/tls_bench" --benchmark_format=json --benchmark_repetitions=$((rounds > 5 ? rounds : 5)) \
  --benchmark_report_aggregates_only=true >"$work/tls.json" 2>/dev/null
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/tls.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    data = json.load(f)
median = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
        median[b["run_name"]] = (b["real_time"], b["cpu_time"], b["time_unit"])
for case, label in (("Handshake", "TLS 1.3 handshake"), ("Transfer1MiB", "1 MiB written, one-byte answer")):
    n, l = median.get("BM_%s_Nzos" % case), median.get("BM_%s_Libssl" % case)
    if not n or not l:
        print("%-32s no figures (the case failed)" % label)
        continue
    print("%-32s nzos_ %8.0f %s (CPU %6.0f)  libssl %8.0f %s (CPU %6.0f)  ratio %.2f (CPU %.2f)"
          % (label, n[0], n[2], n[1], l[0], l[2], l[1], n[0] / l[0], n[1] / l[1]))
PY
