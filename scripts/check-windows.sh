#!/usr/bin/env bash
# Compiles the program's sources with the Windows cross compiler (syntax only), so code that
# only Windows builds see is checked here too. The one file that includes <tk.h> is left
# out: on Windows it needs Tk's own X11 compatibility headers, which Debian does not ship.
# Exits non-zero when any file fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "check-windows: $cxx not found (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Only these Linux headers: the whole of /usr/include would shadow mingw's own.
mkdir -p "$tmp/include" "$tmp/generated/core"
for h in SQLiteCpp nlohmann unicode sqlite3.h sqlite3ext.h; do
  [ -e "/usr/include/$h" ] || { echo "check-windows: /usr/include/$h missing" >&2; exit 1; }
  ln -s "/usr/include/$h" "$tmp/include/$h"
done
# libcurl's headers are the same for every platform (Debian keeps them under the
# multiarch folder).
curl_dir=""
for d in /usr/include/curl /usr/include/*/curl; do
  if [ -f "$d/curl.h" ]; then curl_dir=$d; break; fi
done
[ -n "$curl_dir" ] || { echo "check-windows: curl/curl.h not found" >&2; exit 1; }
ln -s "$curl_dir" "$tmp/include/curl"
tcl_dir=""
for d in /usr/include/tcl8.6 /usr/include/tcl /usr/include; do
  if [ -f "$d/tcl.h" ]; then tcl_dir=$d; break; fi
done
[ -n "$tcl_dir" ] || { echo "check-windows: tcl.h not found" >&2; exit 1; }
for h in "$tcl_dir"/tcl*.h; do ln -s "$h" "$tmp/include/"; done

sed -e 's/@VALTEMO_UPDATE_HOST@/www.example.com/' \
  -e 's/@VALTEMO_UPDATE_DOWNLOAD_DOMAIN@/example.com/' core/build_config.h.in \
  >"$tmp/generated/core/build_config.h"

mapfile -t sources < <(find core platform tk shell pages -name '*.cpp' 2>/dev/null | sort)
files=()
for f in "${sources[@]}"; do
  if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]tk\.h[>"]' "$f"; then
    echo "check-windows: skipping $f (includes <tk.h>)"
    continue
  fi
  files+=("$f")
done
[ ${#files[@]} -gt 0 ] || { echo "check-windows: no sources found" >&2; exit 1; }

export cxx tmp here
check_one() {
  if ! out=$("$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -I"$here" -I"$tmp/generated" \
      -isystem "$tmp/include" "$1" 2>&1); then
    printf 'check-windows: FAILED %s\n%s\n' "$1" "$out" >&2
    return 1
  fi
  [ -z "$out" ] || printf '%s\n' "$out" >&2
}
export -f check_one

if printf '%s\0' "${files[@]}" | xargs -0 -n1 -P"$(nproc)" bash -c 'check_one "$1"' _; then
  echo "check-windows: ${#files[@]} files compile for Windows"
else
  echo "check-windows: some files do not compile for Windows" >&2
  exit 1
fi
