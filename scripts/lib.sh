# Shared by scripts/run and scripts/test: package installs and the build.
# shellcheck shell=bash

VY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VY_JOBS=$(nproc 2>/dev/null || echo 4)

# Packages the node needs to build and run.
VY_BUILD_PACKAGES=(build-essential cmake pkg-config libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev libmariadb-dev libcurl4-openssl-dev libssl-dev libtomlplusplus-dev
  libvips-dev libargon2-dev p7zip-full)
# Further packages the tests need.
VY_TEST_PACKAGES=(libgtest-dev googletest mariadb-server clang libclang-rt-14-dev python3 openssl curl jq python3-websocket)

vy_install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# vy_build DIR [cmake options...]: configure once, then build what changed
# (only the targets named in VY_TARGETS when it is set).
vy_build() {
  local dir=$1
  shift
  cmake -S "$VY_ROOT" -B "$VY_ROOT/$dir" "$@" >"$VY_ROOT/$dir.configure.log" 2>&1 ||
    { cat "$VY_ROOT/$dir.configure.log"; return 1; }
  local targets=()
  [ -n "${VY_TARGETS:-}" ] && targets=(--target $VY_TARGETS)
  cmake --build "$VY_ROOT/$dir" -j"$VY_JOBS" "${targets[@]}"
}
