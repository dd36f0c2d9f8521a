#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Packages already present are skipped; nothing is asked when all are there.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  zlib1g-dev libicu-dev
  qt6-base-dev qt6-image-formats-plugins fonts-noto-cjk
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libssl-dev
  xvfb xauth locales poppler-utils
  # Reports print MS Mincho and MS Gothic with the IPA fonts of their measure.
  fonts-ipafont-mincho fonts-ipafont-gothic
  # Glyphs of their own for the characters the IPA fonts share (～ with 〜), so a PDF's text reads back as written.
  fonts-morisawa-bizud-mincho fonts-morisawa-bizud-gothic
  # A wider Latin font, printed in place of the layouts' font by the report tests.
  fonts-dejavu-core
)
# The second build of ./test.sh that VORKEL_CLANG=1 asks for.
if [[ ${VORKEL_CLANG:-0} == 1 ]]; then packages+=(clang); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show that number text does
# not follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
