# Sourced by every script that builds: the one way to configure and build a
# folder of the tree, by a configure preset of CMakePresets.json (default:
# build/, sanitize, fuzz, release, bench, package, arm64, package-arm64).
# The preset's folder is configured every time, which costs nothing when
# nothing changed and keeps the preset's settings in force, then the targets
# are built.
#
#   source "$root/scripts/lib/build.sh"
#   varn_build [--quiet] PRESET [TARGET...] [-- CMAKE_ARGUMENT...]
#       builds TARGETs (everything when none) and sets varn_build_dir to the
#       folder; --quiet shows cmake's output only when it fails. After
#       `--`, cmake's arguments: -D settings of the caller's, or -B DIR for a
#       folder other than the preset's.

varn_build() {
  local quiet=0 preset targets=() arguments=() root log
  [[ $1 == --quiet ]] && { quiet=1; shift; }
  preset=$1
  shift
  while (($#)) && [[ $1 != -- ]]; do targets+=(--target "$1"); shift; done
  (($#)) && { shift; arguments=("$@"); }
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # cmake names the folder it configured: the preset's, or the -B given.
  if ! log=$(cmake -S "$root" --preset "$preset" "${arguments[@]}" 2>&1); then
    echo "$log" >&2
    echo "$(basename "$0"): configuring the $preset build failed" >&2
    exit 1
  fi
  ((quiet)) || echo "$log"
  varn_build_dir=$(sed -n 's/^-- Build files have been written to: //p' <<<"$log")
  if ((quiet)); then
    if ! log=$(cmake --build "$varn_build_dir" "${targets[@]}" 2>&1); then
      echo "$log" >&2
      exit 1
    fi
  else
    cmake --build "$varn_build_dir" "${targets[@]}"
  fi
}
