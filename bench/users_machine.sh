# Sourced by a bench script to measure on the machine as a user has it: the script's measurement
# runs three times, each a fresh run of the script itself (its peers included), and each run's
# figure line is printed again at the end, the headline last:
#   - on two cores only (`taskset -c 0,1`),
#   - with every core also running a busy process at the bench's own priority (started and
#     stopped here),
#   - unpinned on every core: the headline.
#
#     source bench/users_machine.sh
#     measure_on_the_users_machine http_client 1.1 bench_http_client   # returns in a measured run
#     exec build/bench/bench/bench_http_client
#
# A measured run prints its figure last, as "<name>: <figure> (target ...)".

# The target of every figure taken while the machine is busy.
readonly LOADED_TARGET=1.5

# The figure of a run's output: its last line, "<name>: <figure> (target ...)".
figure_of() {
  tail -n 1 <<<"$1" | sed -E 's/^[^:]*: ([0-9.]+).*/\1/'
}

# Runs the measured run and echoes its output (shown as it comes, on standard error).
measured_run() {
  NERIM_BENCH_MEASURED_RUN=1 "$@" | tee -a /dev/stderr
}

busy_pids=()
stop_busy_processes() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}

# One busy process on each core, each held to its core, so that none is left idle.
start_busy_processes() {
  local cpu
  for cpu in $(seq 0 $(($(nproc) - 1))); do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}

# Builds the bench targets and runs the script three ways, then exits; in a measured run it
# returns at once and the script goes on to measure.
measure_on_the_users_machine() {
  local name=$1 target=$2
  shift 2
  [ -n "${NERIM_BENCH_MEASURED_RUN:-}" ] && return 0
  local script="$PWD/bench/$name" cores
  cores=$(nproc)
  CMAKE_BUILD_PARALLEL_LEVEL=3 nice scripts/build bench "$@" >/dev/null

  echo "=== on 2 cores (taskset -c 0,1) ===" >&2
  local pinned loaded unpinned
  pinned=$(measured_run taskset -c 0,1 "$script")
  echo "=== every one of the $cores cores also running a busy process ===" >&2
  trap stop_busy_processes EXIT
  start_busy_processes
  loaded=$(measured_run "$script")
  stop_busy_processes
  trap - EXIT
  echo "=== unpinned on all $cores cores ===" >&2
  unpinned=$(measured_run "$script")

  echo "$name on 2 cores (taskset -c 0,1): $(figure_of "$pinned") (target <= $target)"
  echo "$name with a busy process on each of the $cores cores: $(figure_of "$loaded") (target <= $LOADED_TARGET)"
  echo "$name: $(figure_of "$unpinned") (target <= $target)"
  exit 0
}
