# One row of the symmetric table (bench/testbed --rates/--queues): the arguments are what the bed
# measured, in the order bench/testbed passes them; prints the Markdown row.
import json, re, sys

from testbed_rows import fmt, grade, mark, num, ping_mean, read_pings

result = json.load(open(sys.argv[1]))

# The connection test's load windows from its time-stamped progress lines: a throughput phase
# from just before its first rate report, the combined phase from its first own tick, each to
# its last line.
lines = []
for line in open(sys.argv[9]):
    m = re.match(r"\[([0-9.]+)\] (\w+)\s+([0-9.]+)%(\s+[0-9.]+ Mbit/s)?", line)
    if m:
        lines.append((float(m.group(1)), m.group(2), float(m.group(3)), m.group(4) is not None))
windows = {}
for phase, rated in (("measuringDownload", True), ("measuringUpload", True), ("measuringCombined", False)):
    own = [l for l in lines if l[1] == phase]
    if phase == "measuringCombined":
        loaded = [l for l in own if l[2] > 82.0]
    else:
        loaded = [l for l in own if l[3]]
    if loaded:
        windows[phase] = (loaded[0][0] - (0.2 if rated else 0.0), own[-1][0])
pings = read_pings(sys.argv[10])
ping_in_bench = [ping_mean(pings, windows, p) for p in ("measuringDownload", "measuringUpload", "measuringCombined")]
rate, queue = float(sys.argv[2]), float(sys.argv[3])
iperf_down, iperf_up = sys.argv[4], sys.argv[5]
ping_idle, ping_down, ping_up = (num(t) for t in sys.argv[6:9])
ping_both = num(sys.argv[11])

expected = rate * 1448 / 1514
# One queue per direction: a phase that loads one direction waits in one queue. The combined
# phase waits in both, which holds between one queue (one direction full) and two (both full):
# its expected rise is that range, and the expected grade runs from the grade of one queue to the
# grade of two.
expected_rises = [(queue, queue), (queue, queue), (queue, 2 * queue)]
grades = ["A+", "A", "B", "C", "D", "F"]
def rate_ok(value):
    return abs(value - expected) <= 0.03 * expected
def rise_ok(value, wanted):
    low, high = wanted
    return low - max(3.0, 0.10 * low) <= value <= high + max(3.0, 0.10 * high)
def grade_ok(label, wanted):
    low = min(w[0] for w in wanted)
    high = max(w[1] for w in wanted)
    return grades.index(grade(low)) <= grades.index(label) <= grades.index(grade(high))
def span(wanted):
    low, high = wanted
    return f"{low:g}" if low == high else f"{low:g}-{high:g}"
if result:
    base = result["idleBaselineMs"] if result["idleBaselineMs"] > 0 else result["idleLatencyMs"]
    loaded = [result["loadedLatencyDownMs"], result["loadedLatencyUpMs"]]
    if result.get("loadedLatencyCombinedMs") is not None:
        loaded.append(result["loadedLatencyCombinedMs"])
    else:
        expected_rises = expected_rises[:2]
    rises = [max(0.0, value - base) for value in loaded]
    increase = max(rises)
    cells = [fmt(result["downloadMbps"], 2), fmt(result["uploadMbps"], 2)]
    bench_latency = [fmt(result["idleLatencyMs"], 2),
                     f"{fmt(increase)} ({'/'.join(fmt(r) for r in rises)})"]
    bench_grade = grade(increase)
    verdict = "/".join(mark(rate_ok(result[k])) for k in ("downloadMbps", "uploadMbps"))
    verdict += "; " + "/".join(mark(rise_ok(r, w)) for r, w in zip(rises, expected_rises))
    verdict += "; " + mark(grade_ok(bench_grade, expected_rises))
else:
    cells = ["failed", "failed"]
    bench_latency = ["-", "-"]
    bench_grade = "-"
    verdict = "-"
ping_rise = "-"
if ping_idle is not None:
    ping_rise = "/".join("-" if v is None else fmt(v - ping_idle) for v in (ping_down, ping_up, ping_both))
ping_bench = "-"
if ping_idle is not None:
    ping_bench = "/".join("-" if v is None else fmt(max(0.0, v - ping_idle)) for v in ping_in_bench)
print("| " + " | ".join([
    f"{rate:g}", f"{queue:g}", f"{expected:.2f}", *cells, iperf_down, iperf_up,
    "/".join(span(r) for r in expected_rises), *bench_latency, ping_bench, fmt(ping_idle, 2),
    ping_rise, "-".join(dict.fromkeys([grade(queue), grade(2 * queue)]))
    if len(expected_rises) == 3 else grade(queue), bench_grade, verdict,
]) + " |")
