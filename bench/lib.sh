# Sourced by the bench scripts that run Kestrel processes on loopback: a
# scratch folder, the processes started in it (ended at exit), free ports and
# what a process costs.

# Makes $work (/tmp/<prefix>-XXXXXX) and ends every PID in pids, then removes
# the folder, when the script exits.
bench_setup() { # prefix
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}

bench_free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts $exe in $work/<name> with a runtime folder, settings and registry of
# its own and the virtual sound device; output in $work/<name>.out and .err.
# The words before "--" go into its environment, the rest are its arguments.
# Sets last_pid and adds it to pids.
bench_start_kestrel() { # name, env..., --, args...
  local name=$1
  shift
  local env=()
  while [[ $1 != -- ]]; do
    env+=("$1")
    shift
  done
  shift
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  printf '[Main]\nIDString=%s\nNoSplash=1\n[RIP]\nEnable=0\n' "$name" >"$work/$name/k.ini"
  (cd "$work/$name" && exec env XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" "${env[@]}" \
    "$exe" --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" --audio virtual "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  last_pid=$!
  pids+=("$last_pid")
}

# CPU time (user + system) of a process in clock ticks; 0 once it is gone.
bench_cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# CPU seconds per minute from the ticks used over a number of seconds.
bench_cpu_per_minute() { # ticks seconds
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v s="$2" 'BEGIN { printf "%.2f", t / hz * 60 / s }'
}
