#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Redraws the two 64 x 64 images of the icon from the shapes of vt640-tool.svg (there is no SVG
# renderer among our packages): one in 32-bit colour, one in 256 colours.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert-im6
[[ -x $im ]] || im=convert
"$im" -size 64x64 xc:none \
  -fill '#1f4f8f' -draw 'roundrectangle 2,2 61,61 10,10' \
  -fill '#0e2616' -draw 'roundrectangle 8,9 55,32 3,3' \
  -fill none -stroke '#35d462' -strokewidth 2.5 \
  -draw 'rectangle 13,14 22,28' -draw 'rectangle 26,14 35,28' \
  -stroke none -fill '#35d462' -draw 'rectangle 38,26 40,28' \
  -fill '#ff3b30' -draw 'circle 49,21 53,21' \
  -fill '#e9edf2' -draw 'polygon 9,39 55,39 49,46 15,46' \
  -draw 'rectangle 29,46 34,51' -draw 'roundrectangle 13,52 50,56 2,2' \
  PNG32:vt640-tool-64.png
"$im" vt640-tool-64.png -colors 255 PNG8:vt640-tool-64-256.png
