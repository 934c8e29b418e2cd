#!/usr/bin/env bash
# Renders icons/fenmar.svg into every icon file the build and the packages use. The renders are
# committed, so a build needs no SVG renderer; run this after changing the drawing.
# Needs rsvg-convert (Debian package librsvg2-bin) and python3.
#
#   icons/group/NxN.png   the six images of the executable's icon group (32, 16, 24, 48, 64, 256)
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.png (512)
#   icons/icon.ico        the icon group, first image 32x32, then 16, 24, 48, 64, 256
#   icons/icon.icns       16 to 1024 pixels
set -euo pipefail
cd "$(dirname "$0")/icons"
command -v rsvg-convert >/dev/null || { echo "render-icons: needs rsvg-convert (librsvg2-bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" fenmar.svg -o "$work/$size.png"
done

mkdir -p group
for size in 32 16 24 48 64 256; do
  cp "$work/$size.png" "group/${size}x${size}.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
cp "$work/512.png" icon.png

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
png = lambda size: open(f"{work}/{size}.png", "rb").read()

# ICO with PNG-encoded entries; the order is the icon group's.
sizes = [32, 16, 24, 48, 64, 256]
images = [png(s) for s in sizes]
header = struct.pack("<HHH", 0, 1, len(sizes))
offset = len(header) + 16 * len(sizes)
entries = b""
for size, data in zip(sizes, images):
    side = size % 256  # 0 means 256
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(header + entries + b"".join(images))

# ICNS with PNG payloads.
kinds = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
         (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
         (b"ic14", 512)]
body = b"".join(kind + struct.pack(">I", 8 + len(png(s))) + png(s) for kind, s in kinds)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
echo "render-icons: wrote $(pwd)"
