# Sourced by scripts/test: fetches ser2net, the serial device server the
# network port tests run against, unpacked into the build folder and never
# installed. Its Debian package would start a service whose default
# configuration serves /dev/ttyS0, the machine's own console; so only its
# program is taken, from `apt-get download` and `dpkg-deb -x`. Its
# libraries (libgensio4, libyaml-0-2) start nothing and are installed as
# packages by the caller.
#
#   source "$root/scripts/lib/ser2net.sh"
#   fetch_ser2net BUILD_FOLDER      # gives BUILD_FOLDER/ser2net/usr/sbin/ser2net

fetch_ser2net() {
  local into=$1/ser2net
  [[ -x $into/usr/sbin/ser2net ]] && return 0
  local work
  work=$(mktemp -d)
  if ! (cd "$work" && apt-get download ser2net >&2 2>/dev/null); then
    if [[ $(id -u) -eq 0 ]]; then apt-get update >&2; fi
    (cd "$work" && apt-get download ser2net >&2) || {
      echo "scripts/test: could not fetch ser2net; the network port tests will be skipped" >&2
      rm -rf "$work"
      return 0
    }
  fi
  mkdir -p "$into"
  dpkg-deb -x "$work"/ser2net_*.deb "$into"
  rm -rf "$work"
}
