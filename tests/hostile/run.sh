#!/usr/bin/env bash
# The editor against a hostile host, release and ASan builds, under Xvfb:
#   tests/hostile/run.sh [--no-build] [harness options, e.g. --cases 1,2 --builds release --keep]
# Installs what it needs from Debian when it is missing, builds the programs it
# drives (incrementally), and prints one table; exit 1 when a run fails its limits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build=1
args=()
for a in "$@"; do
    if [ "$a" = --no-build ]; then build=0; else args+=("$a"); fi
done

need=()
for tool in Xvfb:xvfb openbox:openbox xdotool:xdotool import:imagemagick xprop:x11-utils; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || need+=(python3-xlib)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}"
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null ||
        { $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
fi

if [ "$build" = 1 ]; then
    cd "$root"
    [ -f build/release/build.ninja ] || cmake --preset release >/dev/null
    cmake --build --preset release -j 4 --target treewright treewright-host grow_host
    case " ${args[*]:-} " in
    *"--builds release "*|*"--builds=release "*) ;;
    *)
        [ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
        cmake --build --preset asan -j 4 --target treewright
        ;;
    esac
fi

exec /usr/bin/python3 "$here/harness.py" "${args[@]}"
