#!/usr/bin/env bash
# The fleet figures of docs/performance.md, rerun: a generated fleet of N bugreports (1,000 by
# default), checked against `spkhost logcat --json` file by file; a rerun that must add nothing;
# a run killed with kill -9 halfway and rerun, which must end with the uninterrupted database;
# ingest throughput on 1, 2, 4, 8 and all cores; the Dask path with 1, 2 and 4 local workers;
# each reader's peak memory; and the example queries on a database of a million starts.
#   bench/fleet.sh [N] [WORK_DIR]     (spkhost from build/plain, or $SPKHOST)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
n="${1:-1000}"
work="${2:-$(mktemp -d /tmp/spk-fleet-bench.XXXXXX)}"
spkhost="${SPKHOST:-$root/build/plain/spkhost}"
mkdir -p "$work"
fleet="$work/fleet"
cores="$(nproc)"
say() { printf '%s\n' "$*"; }
now() { date +%s.%N; }
since() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }

# The database without what differs between two runs (ids, the ingest's time), in one order.
dump() {
    sqlite3 "$1" <<'SQL'
SELECT 'file', sha256, path, size_bytes, kind, status, error, d.device_key, d.serial, d.model,
       f.model, build, fingerprint, captured, log_lines, module_lines, starts
  FROM files f JOIN devices d USING (device_id) ORDER BY sha256;
SELECT 'start', f.sha256, s.start, s.pid, s.t_first_ms, s.stamp, s.complete, s.amp_count,
       s.amp_type, s.firmware, s.bringup_ret, s.attempts, s.passes, s.events, s.deinit_seen,
       s.suppressed_lines FROM starts s JOIN files f USING (file_id) ORDER BY 2, 3;
SELECT 'speaker', f.sha256, s.start, s.amp, s.position, s.cal_r_ohm, s.cal_set_status,
       s.cal_verdict, s.impedance_ohm, s.deviation_pct, s.temperature_c, s.excursion_mm,
       s.heartbeat, s.measured_in_start, s.verdict, s.verdict_text
  FROM speakers s JOIN files f USING (file_id) ORDER BY 2, 3, 4;
SELECT 'health', f.sha256, h.start, h.pass, h.amp, h.impedance_ohm, h.temperature_c,
       h.excursion_mm, h.heartbeat FROM health h JOIN files f USING (file_id) ORDER BY 2, 3, 4, 5;
SELECT 'fault', f.sha256, a.start, a.class, a.detail, a.count
  FROM faults a JOIN files f USING (file_id) ORDER BY 2, 3, 4, 5;
SQL
}

say "== fleet make $fleet $n --seed 1 --damaged 2"
rm -rf "$fleet"
"$spkhost" fleet make "$fleet" "$n" --seed 1 --damaged 2
bytes=$(du -sb "$fleet" | cut -f1)
files=$(find "$fleet" -type f | wc -l)
largest=$(find "$fleet" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)
say "files: $files, bytes: $bytes, largest: $(stat -c %s "$largest") ($largest)"

say "== ingest on all $cores cores"
rm -f "$work"/all.sqlite*
start=$(now)
"$spkhost" fleet ingest "$fleet" --db "$work/all.sqlite" --no-progress --worker-stats || true
say "seconds: $(since "$start")"

say "== every start of every file against spkhost logcat --json"
bad=0
checked=0
while IFS= read -r f; do
    status=$(sqlite3 "$work/all.sqlite" "SELECT status FROM files WHERE path = '${f//\'/\'\'}'")
    if [ "$status" != ok ]; then
        say "  not ingested: $f: $status $(sqlite3 "$work/all.sqlite" "SELECT error FROM files WHERE path = '${f//\'/\'\'}'")"
        continue
    fi
    want=$("$spkhost" logcat "$f" --json | grep -o '{"number":[0-9]*,"pid":[0-9]*' | sed 's/{"number"://; s/,"pid":/|/' | tr '\n' ' ')
    got=$(sqlite3 "$work/all.sqlite" "SELECT s.start || '|' || s.pid FROM starts s JOIN files f USING (file_id) WHERE f.path = '${f//\'/\'\'}' ORDER BY s.start" | tr '\n' ' ')
    checked=$((checked + 1))
    if [ "$want" != "$got" ]; then bad=$((bad + 1)); say "  differs: $f: json [$want] db [$got]"; fi
done < <(find "$fleet" -type f | sort)
say "files checked: $checked, differing: $bad, starts in the database: $(sqlite3 "$work/all.sqlite" 'SELECT count(*) FROM starts')"

say "== rerun: adds nothing"
dump "$work/all.sqlite" > "$work/all.dump"
"$spkhost" fleet ingest "$fleet" --db "$work/all.sqlite" --no-progress
dump "$work/all.sqlite" | cmp - "$work/all.dump" && say "rerun: database unchanged"

say "== kill -9 halfway, then rerun"
rm -f "$work"/killed.sqlite*
"$spkhost" fleet ingest "$fleet" --db "$work/killed.sqlite" --no-progress --jobs 2 >/dev/null 2>&1 &
pid=$!
while :; do
    c=$(sqlite3 "$work/killed.sqlite" 'SELECT count(*) FROM files' 2>/dev/null || echo 0)
    if [ "${c:-0}" -ge $((files / 2)) ]; then break; fi
    sleep 0.05
done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
say "killed with $(sqlite3 "$work/killed.sqlite" 'SELECT count(*) FROM files') files committed"
"$spkhost" fleet ingest "$fleet" --db "$work/killed.sqlite" --no-progress || true
dump "$work/killed.sqlite" | cmp - "$work/all.dump" && say "killed and rerun: the same database"

# Files/s and MB/s of file bytes (a zip's compressed size) on 1, 2, 4, 8 and all cores, with the
# load the machine had besides (other builds share it: figures are lower bounds).
throughput() {
    local set="$1" setfiles setbytes
    setfiles=$(find "$set" -type f | wc -l)
    setbytes=$(du -sb "$set" | cut -f1)
    say "  $setfiles files, $setbytes bytes; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    for j in 1 2 4 8 "$cores"; do
        rm -f "$work"/t.sqlite*
        /usr/bin/time -f '%e %U %S' -o "$work/t.time" "$spkhost" fleet ingest "$set" --db "$work/t.sqlite" --no-progress --jobs "$j" --worker-stats >/dev/null 2>"$work/t.err" || true
        # CPU seconds per file that stay the same as the jobs grow: nothing serialises the
        # readers, and a wall time that stops falling is the machine's cores taken by others.
        python3 -c "import sys; f,b=int(sys.argv[1]),int(sys.argv[2]); e,u,k=map(float,open(sys.argv[3]).read().split()[-3:]); print('  jobs %3s: %.2f s, %.1f files/s, %.1f MB/s, CPU %.2f ms a file, %s' % (sys.argv[4], e, f/e, b/e/1e6, 1000*(u+k)/f, sys.argv[5]))" "$setfiles" "$setbytes" "$work/t.time" "$j" "$(grep -o 'peak memory.*' "$work/t.err")"
    done
}
say "== throughput on the set above"
throughput "$fleet"
say "== throughput on bugreports of a phone's usual size (60,000 lines of other processes each)"
rm -rf "$work/big"
"$spkhost" fleet make "$work/big" 480 --seed 2 --lines 60000
throughput "$work/big"

say "== Dask, local workers"
for w in 1 2 4; do
    rm -f "$work"/d.sqlite*
    start=$(now)
    "$spkhost" fleet ingest "$fleet" --db "$work/d.sqlite" --no-progress --dask local --dask-workers "$w" --worker-stats >/dev/null 2>"$work/d.err" || true
    s=$(since "$start")
    peak=$(grep -o 'largest reader [0-9.]* MiB' "$work/d.err" | sort -k3 -n | tail -1)
    python3 -c "import sys; f,s=int(sys.argv[1]),float(sys.argv[2]); print('workers %s: %.2f s, %.1f files/s, %s' % (sys.argv[3], s, f/s, sys.argv[4]))" "$files" "$s" "$w" "$peak"
    dump "$work/d.sqlite" | cmp - "$work/all.dump" && say "  the same database as the local run"
done

say "== peak memory of one reader on the largest file"
/usr/bin/time -f '%M KiB' "$spkhost" logcat "$largest" --json 2>&1 >/dev/null | tail -1

say "== a million starts: the database copied into itself until it holds them"
cp "$work/all.sqlite" "$work/m.sqlite"
rm -f "$work"/m.sqlite-wal "$work"/m.sqlite-shm
startcount=$(sqlite3 "$work/m.sqlite" 'SELECT count(*) FROM starts')
copies=$(( (1000000 + startcount - 1) / startcount - 1 ))
sqlite3 "$work/m.sqlite" >/dev/null <<SQL
PRAGMA journal_mode=OFF;
PRAGMA synchronous=OFF;
BEGIN;
CREATE TEMP TABLE k(i INTEGER);
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $copies)
INSERT INTO k SELECT i FROM c;
CREATE TEMP TABLE top AS SELECT max(file_id) AS n FROM files;
INSERT INTO devices(device_key, serial, model)
  SELECT d.device_key || '#' || k.i, d.serial, d.model FROM devices d, k;
INSERT INTO files(file_id, sha256, path, size_bytes, kind, status, error, device_id, model, build,
                  fingerprint, captured, log_lines, module_lines, starts, ingested_at)
  SELECT f.file_id + k.i * (SELECT n FROM top), f.sha256 || '#' || k.i, f.path || '#' || k.i,
         f.size_bytes, f.kind, f.status, f.error,
         (SELECT device_id FROM devices WHERE device_key = d.device_key || '#' || k.i),
         f.model, f.build, f.fingerprint, f.captured, f.log_lines, f.module_lines, f.starts,
         f.ingested_at
  FROM files f JOIN devices d USING (device_id), k;
INSERT INTO starts SELECT s.file_id + k.i * (SELECT n FROM top), s.start, s.pid, s.t_first_ms,
  s.stamp, s.complete, s.amp_count, s.amp_type, s.firmware, s.bringup_ret, s.attempts, s.passes,
  s.events, s.deinit_seen, s.suppressed_lines FROM starts s, k;
INSERT INTO speakers SELECT s.file_id + k.i * (SELECT n FROM top), s.start, s.amp, s.position,
  s.cal_r_ohm, s.cal_set_status, s.cal_verdict, s.impedance_ohm, s.deviation_pct,
  s.temperature_c, s.excursion_mm, s.heartbeat, s.measured_in_start, s.verdict, s.verdict_text
  FROM speakers s, k;
INSERT INTO faults SELECT a.file_id + k.i * (SELECT n FROM top), a.start, a.class, a.detail,
  a.count FROM faults a, k;
COMMIT;
SQL
say "starts: $(sqlite3 "$work/m.sqlite" 'SELECT count(*) FROM starts'), speakers: $(sqlite3 "$work/m.sqlite" 'SELECT count(*) FROM speakers'), files: $(sqlite3 "$work/m.sqlite" 'SELECT count(*) FROM files'), devices: $(sqlite3 "$work/m.sqlite" 'SELECT count(*) FROM devices'), size: $(stat -c %s "$work/m.sqlite")"
query() {
    local name="$1" sql="$2"
    start=$(now)
    sqlite3 "$work/m.sqlite" "$sql" >/dev/null
    say "query $name: $(since "$start") s"
}
query "worst 20 devices" "SELECT d.device_key, d.model, count(*) AS flagged FROM speakers sp JOIN files f USING (file_id) JOIN devices d USING (device_id) WHERE sp.verdict = 'flag' GROUP BY d.device_id ORDER BY flagged DESC LIMIT 20"
query "deviation by build" "SELECT f.build, sp.position, avg(sp.deviation_pct), max(sp.deviation_pct), count(*) FROM speakers sp JOIN files f USING (file_id) WHERE sp.deviation_pct IS NOT NULL GROUP BY f.build, sp.position ORDER BY min(f.captured), sp.position"
query "faults by class" "SELECT fa.class, count(DISTINCT f.device_id), sum(fa.count) FROM faults fa JOIN files f USING (file_id) GROUP BY fa.class"
start=$(now)
"$spkhost" fleet report --db "$work/m.sqlite" -o "$work/m.html"
say "fleet report of the million starts: $(since "$start") s, $(stat -c %s "$work/m.html") bytes"
say "work folder: $work"
