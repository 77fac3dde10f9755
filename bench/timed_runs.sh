# Timed runs for the bench scripts, sourced after `scratch` (a scratch folder) is set:
#   run LABEL COMMAND...   runs the command under /usr/bin/time and keeps, per label, the fastest
#                          wall time (best), that run's standard output (out) and the highest peak
#                          resident set in KiB (high_kib); a failing command ends the script
#   figure LABEL NAME      the value of the line "NAME: value" in the kept output of LABEL
#   mib KIB                KiB as whole MiB
declare -A best high_kib out
run() {
  local label=$1 wall kib
  shift
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >"$scratch/out" 2>"$scratch/err" ||
    { cat "$scratch/err" >&2; exit 1; }
  read -r wall kib <"$scratch/time"
  if [ -z "${best[$label]:-}" ] || awk "BEGIN{exit !($wall < ${best[$label]})}"; then
    best[$label]=$wall
    out[$label]=$(cat "$scratch/out")
  fi
  if [ "$kib" -gt "${high_kib[$label]:-0}" ]; then high_kib[$label]=$kib; fi
}
figure() { sed -n "s/^$2: //p" <<<"${out[$1]}"; }
mib() { awk "BEGIN{printf \"%.0f\", $1/1024}"; }
