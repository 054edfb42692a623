# Sourced by the scripts that run what the build makes (scripts/demo,
# scripts/virtual-port): configures the build folder if it has never been,
# then builds varn and vport, showing the build's output only if it fails.
#
#   source "$root/scripts/lib/build.sh"
#   build_varn_and_vport "$build"

build_varn_and_vport() {
  local build=$1 root log
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
  fi
  if ! log=$(ninja -C "$build" varn vport 2>&1); then
    echo "$log" >&2
    exit 1
  fi
}
