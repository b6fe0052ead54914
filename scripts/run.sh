#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent for real.
#
# Without VOREL_API_URL in the environment, it starts the reference service on 127.0.0.1 with a demo
# account, signs that account in, and runs the agent against it in a separate HOME under work/
# (the tray app when a display is available, headless otherwise). With VOREL_API_URL set, it runs
# the agent as it is, against the configured service, in the real HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
scripts/build.sh
vorel="$repo/build/default/src/app/vorel"

mode=(--headless)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=(); fi

if [ -n "${VOREL_API_URL:-}" ]; then
  exec "$vorel" "${mode[@]}" "$@"
fi

port=${VOREL_DEMO_PORT:-8765}
email=demo@vorel.test
password=demo
work="$repo/work"
mkdir -p "$work/service-data" "$work/home"
python3 service/vorel_service.py --port "$port" --data "$work/service-data" --user "$email:$password" --demo \
  >"$work/service.log" 2>&1 &
service_pid=$!
trap 'kill $service_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/service.log" 2>/dev/null && break
  kill -0 $service_pid 2>/dev/null || { cat "$work/service.log"; echo "The reference service did not start." >&2; exit 1; }
  sleep 0.1
done

base="http://127.0.0.1:$port"
export VOREL_API_URL="$base/api/0/" VOREL_AUTH_URL="$base/auth/0/" VOREL_UPLOAD_URL="$base/upload/0/" \
  VOREL_WEBSITE_URL="$base"
# A runtime folder of its own too: the single-instance lock lives there, so this agent and one
# running for the real HOME neither block nor replace each other.
mkdir -p -m 700 "$work/home/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/home/run"
printf '%s\n' "$password" | "$vorel" login --email "$email"
echo "Reference service: $base (account $email, password $password; log in $work/service.log)"
echo "Synced folder:     $HOME/Vorel.localized"
echo "Agent logs:        $XDG_CACHE_HOME/org.vorel.agent/"
"$vorel" "${mode[@]}" "$@"
