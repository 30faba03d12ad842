#!/usr/bin/env bash
# Checks what an installation gives users, without touching the system:
# desktop entries and metadata validate, an install into a temporary prefix
# holds every file, ombrix started from that prefix made read-only keeps its
# cache in the user's data folder, and the Debian package lists its files and
# dependencies. Usage: check_packaging.sh <build dir> <packaging source dir>
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d /tmp/ombrix-packaging-XXXXXX)
xpid=""
apid=""
cleanup() {
  [ -n "$apid" ] && kill "$apid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== desktop entries and metadata"
desktop-file-validate "$src/ombrix.desktop" "$src/wavmp3.desktop"
appstreamcli validate --no-net "$src/io.github.ombrix.Ombrix.metainfo.xml"

echo "== install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(
  bin/ombrix bin/wavmp3
  share/applications/ombrix.desktop share/applications/wavmp3.desktop
  share/metainfo/io.github.ombrix.Ombrix.metainfo.xml
  share/icons/hicolor/scalable/apps/ombrix.svg share/icons/hicolor/scalable/apps/wavmp3.svg
  share/doc/Ombrix/ombrix.ini.example
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/ombrix.png"
             "share/icons/hicolor/${size}x${size}/apps/wavmp3.png")
done
# The neural text reader's runtime and models, when this build has them.
neural=(libonnxruntime.so.1 ch_PP-OCRv4_det_infer.onnx ch_PP-OCRv4_rec_infer.onnx
        ch_ppocr_mobile_v2.0_cls_infer.onnx ppocr_keys_v1.txt)
has_neural=""
[ -e "$build/neural-ocr/libonnxruntime.so.1" ] && has_neural=1
if [ -n "$has_neural" ]; then
  for f in "${neural[@]}"; do expected+=("share/ombrix/neural-ocr/$f"); done
fi
for f in "${expected[@]}"; do [ -s "$prefix/$f" ] || fail "missing $f"; done
file "$prefix/share/icons/hicolor/48x48/apps/ombrix.png" | grep -q "48 x 48" || fail "icon size"
desktop-file-validate "$prefix/share/applications/ombrix.desktop"
if grep -qiE '^[A-Za-z]*(Secret|Cookie|Key)=.+' "$prefix/share/doc/Ombrix/ombrix.ini.example"; then
  fail "the example settings file holds a secret"
fi

echo "== ombrix from a read-only prefix"
home=$work/home
mkdir -p "$home/tmp"
chmod 755 "$work"
chmod -R a-w "$prefix"
display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -ac -noreset >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
run_as=()
if [ "$(id -u)" = 0 ]; then
  # root writes through any permission: run as an ordinary user instead.
  chown -R nobody:nogroup "$home"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  TMPDIR="$home/tmp" DISPLAY="$display" "${run_as[@]}" "$prefix/bin/ombrix" >"$work/ombrix.log" 2>&1 &
apid=$!
shown=""
for _ in $(seq 100); do
  if DISPLAY=$display xdotool search --onlyvisible --name '^Ombrix$' >/dev/null 2>&1; then shown=1; break; fi
  sleep 0.2
done
[ -n "$shown" ] || { cat "$work/ombrix.log" >&2; fail "the launcher did not appear"; }
[ -d "$home/data/ombrix/缓存" ] || fail "no cache folder in the user's data folder"
[ ! -e "$prefix/bin/缓存" ] || fail "cache written beside the executable"
ls "$home/tmp"/ombrix-*/build-*/bass.dll "$home/tmp"/ombrix-*/build-*/msc.dll >/dev/null ||
  fail "engines not deployed"
kill "$apid"; wait "$apid" 2>/dev/null || true; apid=""
chmod -R u+w "$prefix"

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/ombrix_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/ombrix ./usr/bin/wavmp3 ./usr/share/applications/ombrix.desktop \
         ./usr/share/applications/wavmp3.desktop ./usr/share/metainfo/io.github.ombrix.Ombrix.metainfo.xml \
         ./usr/share/icons/hicolor/256x256/apps/ombrix.png ./usr/share/doc/Ombrix/ombrix.ini.example; do
  grep -qF " $f" <<<"$contents" || fail "package lacks $f"
done
if [ -n "$has_neural" ]; then
  for f in "${neural[@]}"; do
    grep -qF " ./usr/share/ombrix/neural-ocr/$f" <<<"$contents" || fail "package lacks $f"
  done
fi
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libcurl4 libespeak-ng1 libpocketsphinx3 libavformat59 libsdl2-2.0-0 libpulse0 \
         libtesseract5 tesseract-ocr-chi-sim tesseract-ocr-eng espeak-ng-data pocketsphinx-en-us \
         fonts-wqy-zenhei lame qt6-translations-l10n; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "package does not depend on $p: $depends"
done
echo "packaging checks passed"
