# Sourced by the scripts that start and stop the tests' private sound
# servers: a server is known by the PID file it was started with.

# Ends the server whose PID the file holds (TERM, then KILL after 5 s) and
# removes the file.
stop_pid_file() {
  [[ -f "$1" ]] || return 0
  local pid
  pid=$(cat "$1")
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$1"
}

# Runs the command (quietly) until it succeeds, for up to 10 s, while the
# server of the PID file lives: 0 once it answered, 1 otherwise.
wait_answering() {
  local file=$1
  shift
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$(cat "$file")" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
