# One row of the asymmetric table (bench/testbed --cases): the arguments are what the bed
# measured, in the order bench/testbed passes them; prints the Markdown row.
import json, re, sys

from testbed_rows import fmt, grade, mark, num, ping_mean, read_pings, read_trace, sent_at

result = json.load(open(sys.argv[1]))
down_rate, up_rate, down_queue, up_queue = (float(v) for v in sys.argv[2].split("/"))
# The payload the router carried towards the worker over the upload's measured window (after the
# test's warm-up, to its last upload line), from its byte counter: what the upload should read,
# less the latency probes and the ICMP ping beside it.
trace = read_trace(sys.argv[13])
carried = None
# The phase's clock starts about one report (0.2 s) before its first line with a rate.
upload_lines = [(float(m.group(1)), m.group(2) is not None)
                for m in (re.match(r"\[([0-9.]+)\] measuringUpload\s+[0-9.]+%(\s+[0-9.]+ Mbit/s)?", l)
                          for l in open(sys.argv[9])) if m]
rated = [t for t, has_rate in upload_lines if has_rate]
if rated:
    start = rated[0] - 0.2 + min(1.5, 0.3 * float(sys.argv[14]))
    end = upload_lines[-1][0]
    a, b = sent_at(trace, start), sent_at(trace, end)
    if a is not None and b is not None and end > start:
        carried = (b - a) * 8 / (end - start) / 1e6
# The same under iperf3's upload, over its measured seconds (after the omitted first one).
trace = read_trace(sys.argv[15])
carried_iperf = None
try:
    iperf_start = float(open(sys.argv[16]).read())
    a = sent_at(trace, iperf_start + 1.2)
    b = sent_at(trace, iperf_start + 1.0 + float(sys.argv[17]))
    if a is not None and b is not None:
        carried_iperf = (b - a) * 8 / (float(sys.argv[17]) - 0.2) / 1e6
except (OSError, ValueError):
    pass
iperf_down, iperf_up, ping_idle, ping_down, ping_up, ping_both = (num(t) for t in sys.argv[3:9])

lines = []
for line in open(sys.argv[9]):
    m = re.match(r"\[([0-9.]+)\] (\w+)\s+([0-9.]+)%(\s+[0-9.]+ Mbit/s)?", line)
    if m:
        lines.append((float(m.group(1)), m.group(2), float(m.group(3)), m.group(4) is not None))
# Each window ends with the load: at the first line at the top of the phase's share of the bar
# (its planned end), else at its last line. A phase waits after its load for its streams and
# probes to report, and on a slow uplink the queue drains meanwhile (the test leaves out probes
# sent then, so ICMP must too).
tops = {"measuringDownload": 50.0, "measuringUpload": 82.0, "measuringCombined": 98.0}
windows = {}
for phase, rated in (("measuringDownload", True), ("measuringUpload", True), ("measuringCombined", False)):
    own = [l for l in lines if l[1] == phase]
    loaded = [l for l in own if l[2] > 82.0] if phase == "measuringCombined" else [l for l in own if l[3]]
    if loaded:
        at_top = [l for l in own if l[2] >= tops[phase] - 0.05]
        end = at_top[0][0] if at_top else own[-1][0]
        windows[phase] = (loaded[0][0] - (0.2 if rated else 0.0), end)
pings = read_pings(sys.argv[10])
beside = [ping_mean(pings, windows, p) for p in ("measuringDownload", "measuringUpload", "measuringCombined")]
beside_rise = [None if v is None or ping_idle is None else max(0.0, v - ping_idle) for v in beside]
def near(value, truth, share):
    if value is None or truth is None:
        return None
    return abs(value - truth) <= share * truth
def rise_near(value, truth):
    if value is None or truth is None:
        return None
    return abs(value - truth) <= max(3.0, 0.10 * truth)

known = [v for v in beside_rise if v is not None]
ping_grade = grade(max(known)) if known else "-"
if result:
    base = result["idleBaselineMs"] if result["idleBaselineMs"] > 0 else result["idleLatencyMs"]
    loaded = [result["loadedLatencyDownMs"], result["loadedLatencyUpMs"],
              result.get("loadedLatencyCombinedMs")]
    rises = [None if v is None else max(0.0, v - base) for v in loaded]
    bench_grade = grade(max(r for r in rises if r is not None))
    cells = [fmt(result["downloadMbps"], 2), fmt(result["uploadMbps"], 2), fmt(carried, 2),
             "/".join(fmt(r) for r in rises)]
    verdict = "/".join(mark(near(result[k], t, 0.03))
                       for k, t in (("downloadMbps", iperf_down), ("uploadMbps", iperf_up)))
    verdict += "; " + "/".join(mark(rise_near(r, p)) for r, p in zip(rises, beside_rise))
    verdict += "; " + mark(bench_grade == ping_grade)
    # A grade one step off where ping's worst rise lies within the rise target of a grade's
    # limit is the two readings' noise at that limit, not a grade of its own: marked so.
    order = ["A+", "A", "B", "C", "D", "F"]
    if known and abs(order.index(bench_grade) - order.index(ping_grade)) == 1:
        worst = max(known)
        if any(abs(worst - limit) <= max(3.0, 0.10 * worst) for limit in (5, 30, 60, 200, 400)):
            verdict += " (at a limit)"
else:
    cells = ["failed", "failed", fmt(carried, 2), "-"]
    bench_grade = "-"
    verdict = "-"
ping_rise = "-"
if ping_idle is not None:
    ping_rise = "/".join("-" if v is None else fmt(v - ping_idle) for v in (ping_down, ping_up, ping_both))
peer_cells = []
if sys.argv[11] == "true":
    try:
        peer = json.load(open(sys.argv[12]))
    except (OSError, ValueError):
        peer = {}
    if peer.get("downloadMbps") is not None:
        idle = peer.get("idleLatencyMs")
        def peer_rise(key):
            value = peer.get(key)
            return None if value is None or idle is None else max(0.0, value - idle)
        peer_cells = [fmt(peer["downloadMbps"], 2), fmt(peer.get("uploadMbps"), 2),
                      fmt(peer_rise("loadedLatencyDownMs")) + "/" + fmt(peer_rise("loadedLatencyUpMs"))]
    else:
        peer_cells = ["failed", "failed", "-"]
print("| " + " | ".join([
    f"{down_rate:g} / {down_queue:g}", f"{up_rate:g} / {up_queue:g}", fmt(iperf_down, 2),
    fmt(iperf_up, 2), "/".join(sys.argv[18:20]), fmt(carried_iperf, 2), ping_rise, *cells,
    "/".join(fmt(v) for v in beside_rise), ping_grade, bench_grade, verdict, *peer_cells]) + " |")
