#!/usr/bin/env bash
# Installs the Debian packages the build, the player and the tests need.
# Idempotent and non-interactive: packages already present are not asked for.
#
#   deps.sh run|test          install what scripts/run.sh or scripts/test.sh needs
#   deps.sh --list run|test   print those packages, one a line, and install nothing
#
# Whatever the build itself runs (the programs of its custom steps, the
# modules their scripts import, the files they read) belongs in the build
# list: scripts/run.sh installs nothing else. The test
# build_tools_from_build_packages fails when it does not.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev nlohmann-json3-dev libtinyxml2-dev libtinyxml-dev
  libx11-dev libxrandr-dev libgl-dev libglew-dev libglu1-mesa-dev
  libpng-dev libjpeg62-turbo-dev libstb-dev libglm-dev liblzo2-dev libtiff-dev libgif-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev portaudio19-dev
  libfreetype-dev libfontconfig-dev libsnappy-dev liblz4-dev libxi-dev libsndfile1-dev
  python3 python3-pil fonts-dejavu-core fontconfig
)
# procps: the README stops the player and the service with pkill.
run_pkgs=(xvfb xauth libgl1-mesa-dri ccache libmediainfo0v5 procps)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev ccache
  xvfb xauth x11-utils x11-xserver-utils libgl1-mesa-dri
  clang libclang-rt-14-dev util-linux
  libpixman-1-dev imagemagick ffmpeg jackd2 curl python3-websockets wrk nginx-light xdotool
  liblo-tools netcat-openbsd python3-liblo assimp-testmodels
  libmediainfo0v5 mediainfo iproute2 sox python3-lzo tshark strace procps
)

list=false
if [[ ${1:-} == --list ]]; then
  list=true
  shift
fi
want=("${build_pkgs[@]}")
case "${1:-}" in
  run) want+=("${run_pkgs[@]}") ;;
  test) want+=("${test_pkgs[@]}") ;;
  *) echo "usage: $0 [--list] run|test" >&2; exit 2 ;;
esac
if $list; then
  printf '%s\n' "${want[@]}" | sort -u
  exit 0
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
