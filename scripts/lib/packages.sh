# Sourced by the project's scripts (scripts/test, scripts/fuzz,
# scripts/package, bench/run): installs the Debian packages a script needs.
#
#   source "$root/scripts/lib/packages.sh"
#   require_packages "${build_packages[@]}" g++ ...
#
# What is already installed is left alone. As root the missing packages are
# installed with apt-get, and the package lists refreshed once if that fails
# (a fresh container has none); otherwise the script stops, naming what is
# missing and the command that installs it. Messages and apt-get's output go
# to stderr, so that a script's own output stays clean.
#
# build_packages: what configuring and building the program needs (the
# compiler aside, as the fuzzers bring clang), kept here once so that a new
# library is added to every script at the same time.
build_packages=(cmake ninja-build pkg-config libncurses-dev libevdev-dev)

require_packages() {
  local caller
  caller="$(basename "$(dirname "$0")")/$(basename "$0")"
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$caller: missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "$caller: installing ${missing[*]}" >&2
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2; then
    apt-get update >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
  fi
}
