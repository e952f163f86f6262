#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: only missing packages are installed. Usage: install-deps.sh [build|test|bench]
# (bench: also what the benchmarks run by hand need, on top of test)
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libwayland-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libx11-dev libxi-dev
  ca-certificates gnome-keyring dbus-x11 xdg-utils desktop-file-utils
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libxtst-dev
  xvfb xauth xdotool xclip x11-xserver-utils x11-utils imagemagick libsecret-tools dbus libxext-dev
  chromium nodejs curl python3
  kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde xdg-desktop-portal-gtk qtwayland5 plasma-wayland-protocols
  plasma-integration
  wl-clipboard python3-gi gir1.2-gtk-3.0 trayer tesseract-ocr tesseract-ocr-eng
  gnome-shell mutter xwayland xdg-desktop-portal-gnome xdg-desktop-portal-gtk gnome-settings-daemon
  gnome-screenshot
  clang libclang-rt-14-dev
)
# bench/pick-latency.sh: the load it makes, and fsync made a no-op for comparison.
bench_packages=(stress-ng eatmydata)

wanted=("${build_packages[@]}")
case "${1:-test}" in
  test) wanted+=("${test_packages[@]}") ;;
  bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# npm comes with Debian's nodejs only where no other Node.js is installed.
if [ "${1:-test}" != "build" ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
