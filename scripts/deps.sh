#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Treewright
# need, when any is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsqlite3-dev libsodium-dev libssl-dev openssl nlohmann-json3-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang-format clang libclang-rt-14-dev xvfb xauth python3
    fonts-dejavu-core scdoc desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    echo "Installing ${missing[*]} with sudo (not running as root)." >&2
    sudo=(sudo)
else
    echo "Installing ${missing[*]}." >&2
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
