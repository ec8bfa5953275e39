#!/usr/bin/env bash
# Installs what is missing, builds and starts Valtemo. Without an X display it starts
# on a virtual display (Xvfb) and says so.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exe=${BUILD_DIR:-$here/build}/valtemo
if [ -z "${DISPLAY:-}" ]; then
  echo "Sem tela (DISPLAY vazio): o Valtemo abre numa tela virtual (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" "$exe"
fi
exec "$exe"
