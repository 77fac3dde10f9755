# Where the bench scripts find their data, sourced by them:
#   shared_data_dir          the folder of real genome sets: NORVANE_DATA_DIR, else ../shared/data
#                            beside the repository; fails, saying so, when it is not there
#   shared_reference SET     the reference FASTA of one of those sets (ecoli, hpylori, saureus, ...)
#   generated_data_dir NAME  where a script keeps the data it generates between runs:
#                            build/bench-data/NAME in the repository (removed with the builds)
# The paths printed are absolute, whatever the working folder.
bench_repository=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

shared_data_dir() {
  local dir=${NORVANE_DATA_DIR:-$bench_repository/../shared/data}
  [ -d "$dir" ] || { echo "no genome sets in $dir: set NORVANE_DATA_DIR to their folder" >&2; return 1; }
  (cd "$dir" && pwd)
}

shared_reference() {  # SET
  local dir
  dir=$(shared_data_dir) || return 1
  ls "$dir/$1"/reference/*.fasta | head -1
}

generated_data_dir() {  # NAME
  echo "$bench_repository/build/bench-data/$1"
}
