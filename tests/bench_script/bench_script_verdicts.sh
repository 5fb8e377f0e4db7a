#!/usr/bin/env bash
# Runs scripts/bench on a build folder whose only benchmark program is a
# stand-in printing what each case gives, first run and run again, and checks
# the script's exit status and the lines it ends with.
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin"
cat >"$dir/bin/bench_goals" <<'PROGRAM'
#!/usr/bin/env bash
# First run: $FIRST and exit $FIRST_STATUS; run again (OX_BENCH_GOALS set):
# $AGAIN and exit $AGAIN_STATUS.
if [ -n "${OX_BENCH_GOALS:-}" ]; then
  [ -n "$AGAIN" ] && printf '%s\n' "$AGAIN"
  exit "$AGAIN_STATUS"
fi
printf 'ratio other_line 1.000 (goal <= 2)  spread 1.000..1.000 over 5 pairs; outputs agree\n%s\n' "$FIRST"
exit "$FIRST_STATUS"
PROGRAM
chmod +x "$dir/bin/bench_goals"

within='ratio oxmeasure_batch 1.500 (goal <= 2)  spread 1.4..1.6 over 5 pairs; outputs agree'
over='ratio oxmeasure_batch 2.500 (goal <= 2) ** over goal **  spread 2.4..2.6 over 5 pairs; outputs agree'
unmeasured='ratio oxmeasure_batch - (goal <= 2)  not measured: /b/oxmeasure exited with 3'
differ='ratio oxmeasure_batch 1.500 (goal <= 2) ** outputs differ **  spread 1.4..1.6 over 5 pairs; outputs DIFFER: pair 1'

failures=0
# case | first line | its status | line run again | its status | script's status | a line the script must print
cases=(
  "measured within the goal|$within|0||0|0|none"
  "a side exited with 3: the line not measured, the program failing|$unmeasured|1||0|1|== not measured"
  "a line not measured by a program that still exits 0|$unmeasured|0||0|1|== not measured"
  "over, then within on its second run|$over|0|$within|0|0|none"
  "over, then not measured on its second run|$over|0|$unmeasured|1|1|not measured"
  "over, then the second run exits 3 printing nothing|$over|0||3|1|not measured again"
  "over, and over again|$over|0|$over|0|1|bench_goals: $over"
  "outputs that differ|$differ|0||0|1|outputs DIFFER"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name first firstStatus again againStatus want line <<<"$c"
  output=$(FIRST="$first" FIRST_STATUS="$firstStatus" AGAIN="$again" AGAIN_STATUS="$againStatus" \
    bash "$script" "$dir" 2>&1)
  status=$?
  if [ "$(( status != 0 ))" != "$want" ] || ! grep -qF -- "$line" <<<"$output"; then
    echo "FAILED: $name: exit status $status, wanted $([ "$want" = 0 ] && echo 0 || echo "not 0")," \
      "and a line with \"$line\"; the script printed:"
    echo "$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "every case passed"
[ "$failures" = 0 ]
