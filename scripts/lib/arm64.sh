# Sourced by scripts/package and scripts/test-vm: the arm64 side of the
# cross build. The arm64 packages VARN links against and the arm64 guest
# runs are fetched with `apt-get download` and unpacked with `dpkg-deb -x`
# into a sysroot under build/ (kept for the next run); nothing arm64 is
# installed on this machine. The sysroot's var/lib/dpkg holds the unpacked
# packages' status, file lists and symbols files, so that dpkg-shlibdeps
# (under DPKG_ADMINDIR) finds which package gives each library.
#
#   source scripts/lib/arm64.sh
#   require_arm64_tools               # the cross compiler, as root
#   arm64_sysroot DIR                 # DIR/root: the unpacked packages

# What the program links (tinfo, libevdev, the C++ runtime), what its tests
# link (GoogleTest), and what the arm64 guest runs: busybox, dpkg to install the
# package as a user would, and the terminfo entries the tests read
# (ncurses-base, of no architecture).
ARM64_PACKAGES=(libc6 libgcc-s1 gcc-12-base libstdc++6 libtinfo6 libncurses6 libncursesw6
  libncurses-dev libevdev2 libevdev-dev libgtest-dev libgmock-dev busybox-static dpkg tar libacl1
  libbz2-1.0 liblzma5 libmd0 libselinux1 libpcre2-8-0 libzstd1 zlib1g libc-bin)
ARM64_ALL_PACKAGES=(ncurses-base)

require_arm64_tools() {
  require_packages g++-aarch64-linux-gnu dpkg-dev
  # apt-get download needs the arm64 package lists; the architecture is
  # added to apt, but no arm64 package is installed here.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [[ $(id -u) -ne 0 ]]; then
      echo "$(basename "$0"): apt knows no arm64 packages; as root: dpkg --add-architecture arm64 && apt-get update" >&2
      exit 1
    fi
    dpkg --add-architecture arm64
    apt-get -o DPkg::Lock::Timeout=300 update >&2
  fi
}

arm64_sysroot() {
  local dir=$1 stamp="$1/root/.packages"
  [[ -f $stamp && $(cat "$stamp") == "${ARM64_PACKAGES[*]} ${ARM64_ALL_PACKAGES[*]}" ]] && return 0
  rm -rf "$dir"
  mkdir -p "$dir/debs" "$dir/root/var/lib/dpkg/info"
  local names=("${ARM64_PACKAGES[@]/%/:arm64}" "${ARM64_ALL_PACKAGES[@]}")
  (
    cd "$dir/debs"
    apt-get -o APT::Sandbox::User=root download "${names[@]}" >&2 ||
      { apt-get -o DPkg::Lock::Timeout=300 update >&2 &&
        apt-get -o APT::Sandbox::User=root download "${names[@]}" >&2; }
  )
  local root deb control package
  root=$(realpath "$dir/root")
  control="$dir/control"
  : >"$root/var/lib/dpkg/status"
  echo 1 >"$root/var/lib/dpkg/info/format"
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
    rm -rf "$control" && dpkg-deb -e "$deb" "$control"
    # dpkg names the files of a Multi-Arch: same package with its architecture.
    package=$(dpkg-deb -f "$deb" Package)
    [[ $(dpkg-deb -f "$deb" Multi-Arch) == same ]] && package+=:arm64
    { cat "$control/control"; echo "Status: install ok installed"; echo; } >>"$root/var/lib/dpkg/status"
    # The file list names the files where they are, in the sysroot.
    dpkg-deb -c "$deb" | awk '{print $6}' | sed "s|^\./|$root/|; s|/$||" >"$root/var/lib/dpkg/info/$package.list"
    for file in shlibs symbols; do
      [[ -f $control/$file ]] && cp "$control/$file" "$root/var/lib/dpkg/info/$package.$file"
    done
  done
  rm -rf "$control"
  # Absolute symbolic links (libtinfo.so -> /lib/...) point into the sysroot,
  # relative so that it can move.
  find "$root" -type l -lname '/*' | while read -r link; do
    ln -sfnr "$root$(readlink "$link")" "$link"
  done
  echo "${ARM64_PACKAGES[*]} ${ARM64_ALL_PACKAGES[*]}" >"$stamp"
}
