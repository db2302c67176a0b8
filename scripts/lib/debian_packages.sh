# Sourced by the scripts that need Debian packages beyond a new machine's:
#   ensure_debian_packages [--no-recommends] PACKAGE...
# installs those not installed yet, after one `apt-get update`, waiting for
# the package lock that another job on the machine may hold.
ensure_debian_packages() {
  local options=() missing=() p
  if [ "${1:-}" = --no-recommends ]; then
    options+=(--no-install-recommends)
    shift
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}" >&2
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${options[@]}" "${missing[@]}" > /dev/null
}
