#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, when missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
    # build
    cmake ninja-build clang-14 libclang-rt-14-dev mold g++ pkg-config ccache git
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libopus-dev libopusfile-dev libmpg123-dev
    libmp3lame-dev libmp3lame0 libssl-dev libpng-dev libjpeg-dev libcurl4-openssl-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libacl1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # running and testing
    xvfb xauth xdotool jackd2 libasound2-plugins xdg-utils desktop-file-utils shared-mime-info zip unzip
    ffmpeg mpg123 lame aubio-tools opus-tools vorbis-tools flac sox python3 openssl
    # installed faces for the characters the built-in fonts lack: Chinese, Japanese and Korean
    # (WenQuanYi Micro Hei), Greek, Cyrillic and Arabic (DejaVu), emoji and symbols (Symbola)
    fonts-wqy-microhei fonts-dejavu-core fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
