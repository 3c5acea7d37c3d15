# The shell benches' side of bench/report.h: one JSON line per measurement,
# the form scripts/bench gathers. Sourced by a bench's run script.
#
#   bench_report NAME OURS PEER GOAL [BOUND]
#
# PEER "" reports a figure without a peer (OURS itself against GOAL); BOUND is
# "<=" (the default) or "<".
bench_report() {
  local load
  load="$(cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo -1)"
  awk -v name="$1" -v ours="$2" -v peer="$3" -v goal="$4" -v bound="${5:-<=}" -v load="$load" '
    function num(x) { return x == "" ? "null" : sprintf("%.6g", x) }
    BEGIN {
      gsub(/["\\]/, "", name)
      figure = ours
      ratio = ""
      if (peer != "") { if (peer > 0) { ratio = ours / peer; figure = ratio } else figure = "" }
      met = figure != "" && (bound == "<" ? figure + 0 < goal + 0 : figure + 0 <= goal + 0)
      printf "{\"name\":\"%s\",\"ours\":%s,\"peer\":%s,\"ratio\":%s,\"goal\":%s,\"bound\":\"%s\",\"met\":%s,\"load\":%s}\n",
        name, num(ours), num(peer), num(ratio), num(goal), bound, met ? "true" : "false", num(load)
    }'
}

# Peak memory that stays flat as the input grows, as report.h's
# report_flat_memory: the whole input's figure against a quarter's, met
# while the whole one is at most a quarter more, or at most 1 MiB more.
#
#   bench_report_flat_memory NAME QUARTER_MIB WHOLE_MIB
bench_report_flat_memory() {
  local load
  load="$(cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo -1)"
  awk -v name="$1" -v quarter="$2" -v whole="$3" -v load="$load" '
    function num(x) { return x == "" ? "null" : sprintf("%.6g", x) }
    BEGIN {
      gsub(/["\\]/, "", name)
      ratio = quarter > 0 ? whole / quarter : ""
      met = whole - quarter <= 1.0 || (ratio != "" && ratio <= 1.25)
      printf "{\"name\":\"%s\",\"ours\":%s,\"peer\":%s,\"ratio\":%s,\"goal\":1.25,\"bound\":\"<=\",\"met\":%s,\"load\":%s}\n",
        name, num(whole), num(quarter), num(ratio), met ? "true" : "false", num(load)
    }'
}
