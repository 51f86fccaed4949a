#!/usr/bin/env bash
# A private PulseAudio sound server for tests, apart from any desktop's:
#   scripts/sound-server.sh start DIR [OWNER_PID]
#                                       starts it with its runtime and home
#                                       folders in DIR and prints the line
#                                       PULSE_SERVER=unix:DIR/native; with
#                                       OWNER_PID it also stops, and removes
#                                       DIR, once that process has ended
#                                       (a test that crashed leaves nothing)
#   scripts/sound-server.sh stop DIR    stops it and removes DIR
# Two null sinks stand in for the hardware: what is played goes to "spk"
# (recorded from "spk.monitor"), and the microphone is "micsrc.monitor", so
# whatever is played into "micsrc" is what the microphone hears. The server
# talks only over its unix socket, which works from inside a network
# namespace. Keep DIR short: a unix socket path has at most 107 bytes.
set -euo pipefail

command=${1:-}
dir=${2:-}
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

socket="$dir/native"
export PULSE_SERVER="unix:$socket"

case "$command" in
start)
  if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    echo "sound-server: pulseaudio and pactl are not installed (scripts/install-deps.sh installs them)" >&2
    exit 3
  fi
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 0700 "$dir" "$dir/runtime"
  # The server is ours alone: no autospawn for clients, no desktop modules,
  # no real cards, no exit when idle, and a log beside the socket.
  XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    --log-target=file:"$dir/server.log" \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
    --load="module-null-sink sink_name=spk sink_properties=device.description=Speaker" \
    --load="module-null-sink sink_name=micsrc sink_properties=device.description=Microphone-feed" \
    </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pid"
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink spk
      pactl set-default-source micsrc.monitor
      if [ -n "${3:-}" ]; then
        owner=$3
        server=$(cat "$dir/pid")
        setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
                        kill "$2" 2>/dev/null; sleep 1; kill -9 "$2" 2>/dev/null; rm -rf "$3"' \
          watcher "$owner" "$server" "$dir" </dev/null >/dev/null 2>&1 &
      fi
      echo "PULSE_SERVER=$PULSE_SERVER"
      exit 0
    fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "sound-server: pulseaudio did not start; its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  kill "$(cat "$dir/pid")" 2>/dev/null || true
  exit 1
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
