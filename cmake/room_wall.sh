#!/bin/sh
# The compiler launcher of every room (cmake/rooms.cmake): runs the compile,
# then fails it when a header the compiler read lies in a room the target
# does not link. The include roots keep a room's headers out of reach by
# their path from src/, but the folder of the including file is searched
# first, and "../console/screen_model.h" would reach a sibling from there;
# what the compiler read (its depfile), with every link and ".." resolved,
# is what counts, however the include was written.
#
#   room_wall.sh TREE ROOMS_DIR -- COMPILER ARGUMENT...
#
# TREE is the source tree (its real path), every file of which is a room's
# or off limits to a room; ROOMS_DIR the build tree's folder of include
# roots, each with a link to the one room it makes visible.
set -u
tree=$1
rooms_dir=$2
build_dir=$(realpath -m "$rooms_dir/..")
shift 3
"$@" || exit

depfile= object= next=
allowed= system=
for argument; do
  case $next in
    MF) depfile=$argument ;;
    o) object=$argument ;;
    isystem) system="$system $(realpath -m "$argument")" ;;
  esac
  next=
  case $argument in
    -MF) next=MF ;;
    -o) next=o ;;
    # A library's headers (the arm64 sysroot's lie in the tree), no room's.
    -isystem) next=isystem ;;
    -isystem?*) system="$system $(realpath -m "${argument#-isystem}")" ;;
    -I"$rooms_dir"/*)
      for link in $(find "${argument#-I}" -type l); do
        allowed="$allowed $(realpath -e "$link")"
      done
      ;;
  esac
done
# No depfile, nothing to judge by: a generator that writes none is not one
# this tree is built with.
[ -n "$depfile" ] && [ -f "$depfile" ] || exit 0

# "object: source header...", continued by backslashes.
read_files=$(sed -e 's/\\$//' "$depfile" | tr -s ' \t' '\n\n' | sed -e '1d' -e '/^$/d')
[ -n "$read_files" ] || exit 0
# shellcheck disable=SC2086  # the depfile's paths hold no blanks
real_files=$(realpath -m -- $read_files)
source=${read_files%%
*}
status=0
set -- $read_files
for real in $real_files; do
  spelled=$1
  shift
  case $real in
    "$build_dir"/*) continue ;;
    "$tree"/*) ;;
    *) continue ;;
  esac
  inside=no
  for folder in $allowed $system; do
    case $real in "$folder"/*) inside=yes ;; esac
  done
  if [ $inside = no ]; then
    room=${real#"$tree"/}
    echo "$source: error: $spelled is in ${room%/*}, a room this target does not link;" \
      "include a header by its path from src/, of a room in the target's DEPENDS" >&2
    status=1
  fi
done
if [ $status -ne 0 ] && [ -n "$object" ]; then rm -f "$object"; fi
exit $status
