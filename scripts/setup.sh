#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building, testing and running need.
# Safe to run again; uses sudo when not run as root.
set -euo pipefail

packages=(g++ cmake ninja-build libicu-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev rapidjson-dev gh clang-19 libclang-rt-19-dev)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
