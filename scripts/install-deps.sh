#!/usr/bin/env bash
# Installs every Debian package the agent, the tray and their tests need, and
# fetches the CivetWeb source that the build compiles into a static library.
# A fast no-op when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-locale-dev
  libboost-date-time-dev libboost-regex-dev libboost-system-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  libcrypto++-dev libsqlite3-dev sqlite3 rapidjson-dev zlib1g-dev
  libglib2.0-dev libgtk-3-dev libwxgtk3.2-dev libnotify-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev lld
  xvfb xauth xdg-utils iproute2 procps chromium libnss3-tools
  dbus dbus-bin dbus-x11 python3-dbus python3-gi gir1.2-gtk-3.0 trayer xdotool x11-utils imagemagick bc
  nginx-light aria2
  inotify-tools
  apache2-utils wrk
  dpkg-dev patch
  locales
)

CIVETWEB_DIR=${CIVETWEB_DIR:-/var/cache/corvane/civetweb}

need=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  echo "install-deps: installing ${need[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# CivetWeb from the Debian source package (the prebuilt library does not work
# with OpenSSL 3 for TLS connections, so the build compiles it itself).
if [ ! -f "$CIVETWEB_DIR/src/civetweb.c" ]; then
  src_list=/etc/apt/sources.list.d/corvane-src.sources
  if [ ! -f "$src_list" ]; then
    {
      echo "Types: deb-src"
      echo "URIs: http://deb.debian.org/debian"
      echo "Suites: bookworm bookworm-updates"
      echo "Components: main"
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    } > "$src_list"
    apt-get update -qq
  fi
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq --download-only civetweb >/dev/null && dpkg-source -x --no-check ./civetweb_*.dsc src >/dev/null)
  mkdir -p "$(dirname "$CIVETWEB_DIR")"
  rm -rf "$CIVETWEB_DIR"
  mv "$tmp/src" "$CIVETWEB_DIR"
  rm -rf "$tmp"
  echo "install-deps: CivetWeb source in $CIVETWEB_DIR"
fi

# A locale whose decimal separator is a comma, for the tests that check that numbers are
# written the same whatever the process locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
  echo "install-deps: locale de_DE.UTF-8 generated"
fi
