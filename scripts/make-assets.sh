#!/usr/bin/env bash
# Draws Coffrix's pictures and icons into assets/ with ImageMagick: the splash
# picture and the main-window emblem, each also at twice the size for HiDPI
# screens (@2x), the program icon at 16, 32, 48, 64, 128 and 256 pixels and
# as SVG, and the icon of the .vlt file type at the same sizes. The outputs are committed, so building Coffrix needs no
# ImageMagick; run this again only to change the artwork.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

OUT=$COFFRIX_ROOT/assets

# librsvg renders the SVG icon to compare it with the drawn ones.
ensure_packages imagemagick librsvg2-bin

# DejaVu by file when present (fixed look); otherwise whatever fontconfig picks.
pick_font() {
    local file=$1 family=$2 found
    if [ -f "$file" ]; then echo "$file"; return; fi
    found=$(fc-match -f '%{file}' "$family" 2>/dev/null || true)
    echo "${found:-$family}"
}
FONT_BOLD=$(pick_font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "DejaVu Sans:bold")
FONT=$(pick_font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "DejaVu Sans")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# Palette shared by every picture.
BG_DARK='#0b2f4e'     # deep blue
BG_LIGHT='#0f7d80'    # teal
PAGE='#f3f8fb'
PAGE_FOLD='#c4d6e2'
PAGE_LINE='#b7cad8'
LOCK_TOP='#ffd166'    # amber body, lighter at the top
LOCK_BOTTOM='#f29e1f'
SHACKLE='#dfe7ee'
SHACKLE_EDGE='#8fa3b5'
KEYHOLE='#143a57'

# png_out OUT CONVERT-ARGS...: writes RGBA PNG without metadata; the date
# chunks ImageMagick adds would otherwise make every run's output differ.
png_out() {
    local out=$1; shift
    convert "$@" -strip -define png:exclude-chunks=date,time "PNG32:$out"
}

# u_shape OUT W H CX CY R_OUT R_IN BOTTOM COLOUR: a padlock shackle (a thick
# upside-down U with its arc centred on CX,CY and legs down to BOTTOM) on a
# transparent WxH canvas. Built from filled shapes with the hole cut out,
# because this ImageMagick closes open stroked paths.
u_shape() {
    local out=$1 w=$2 h=$3 cx=$4 cy=$5 ro=$6 ri=$7 bottom=$8 colour=$9
    convert -size "${w}x${h}" xc:none -fill "$colour" \
        -draw "circle $cx,$cy $cx,$((cy - ro))" \
        -draw "rectangle $((cx - ro)),$cy $((cx + ro)),$bottom" \
        \( -size "${w}x${h}" xc:none -fill black \
            -draw "circle $cx,$cy $cx,$((cy - ri))" \
            -draw "rectangle $((cx - ri)),$cy $((cx + ri)),$((bottom + 1))" \) \
        -compose DstOut -composite "$out"
}

# ---------------------------------------------------------------- emblem
# The padlock-over-a-page emblem, drawn large on a 540x520 transparent canvas
# and only ever scaled down, so edges come out smooth at any target size.
draw_emblem() {
    local out=$1
    # Amber gradient clipped to the lock body's rounded rectangle.
    convert -size 240x196 "gradient:$LOCK_TOP-$LOCK_BOTTOM" \
        \( -size 240x196 xc:black -fill white -draw "roundrectangle 0,0 239,195 30,30" \) \
        -alpha off -compose CopyOpacity -composite "$WORK/body.png"
    # A darker rim under a lighter bar makes the shackle read as metal.
    u_shape "$WORK/rim.png" 540 520 340 232 78 38 330 "$SHACKLE_EDGE"
    u_shape "$WORK/bar.png" 540 520 340 232 72 44 330 "$SHACKLE"

    local page=(
        # Page with a folded top-right corner; the wide round-joined stroke
        # rounds its corners.
        -fill "$PAGE" -stroke "$PAGE" -strokewidth 16
        -draw "stroke-linejoin round polygon 60,52 216,52 280,116 280,400 60,400"
        -stroke none -fill "$PAGE_FOLD" -draw "polygon 212,48 212,120 284,120"
        # Lines of text, shorter where the lock will cover the page.
        -fill "$PAGE_LINE"
        -draw "roundrectangle 92,100 180,114 7,7"
        -draw "roundrectangle 92,148 250,162 7,7"
        -draw "roundrectangle 92,196 250,210 7,7"
        -draw "roundrectangle 92,244 216,258 7,7"
        -draw "roundrectangle 92,292 190,306 7,7"
        -draw "roundrectangle 92,340 190,354 7,7"
    )
    local lock=(
        "$WORK/rim.png" -compose Over -composite
        "$WORK/bar.png" -compose Over -composite
        "$WORK/body.png" -geometry +220+282 -compose Over -composite
        # Soft highlight along the top of the body.
        -fill '#ffffff40' -draw "roundrectangle 234,294 446,310 8,8"
        -fill "$KEYHOLE" -draw "circle 340,366 340,342"
        -draw "polygon 328,372 352,372 360,434 320,434"
    )
    convert -size 540x520 xc:none "${page[@]}" "${lock[@]}" "$WORK/emblem_flat.png"

    # Drop shadow under the whole emblem lifts it off the background.
    convert "$WORK/emblem_flat.png" \
        \( +clone -background '#001020' -shadow 55x10+0+10 \) +swap \
        -background none -layers merge +repage -trim +repage "$out"
}

# ---------------------------------------------------------------- backgrounds
# background OUT W H GLOW_X GLOW_Y GLOW_R RINGS S: the diagonal teal-to-deep-blue
# wash behind the emblem with a soft glow centred at GLOW_X,GLOW_Y; RINGS=1 adds
# faint rings in two corners (a nod to a safe's dial), which only the wide
# splash has room for. S is the scale (1, or 2 for @2x): W, H and the glow come
# already scaled, the rings' strokes and places scale with it. Drawn at four
# times the size and reduced, so the rings come out smooth.
background() {
    local out=$1 w=$2 h=$3 gx=$4 gy=$5 gr=$6 rings=$7 s=$8
    local W=$((w * 4)) H=$((h * 4)) ring_draw=()
    if [ "$rings" = 1 ]; then
        ring_draw=(-fill none -stroke '#ffffff12' -strokewidth $((10 * s))
            -draw "circle $((W - 72 * s)),$((H - 48 * s)) $((W - 72 * s)),$((H - 48 * s - H * 42 / 100))"
            -draw "circle $((W - 72 * s)),$((H - 48 * s)) $((W - 72 * s)),$((H - 48 * s - H * 28 / 100))"
            -stroke '#ffffff0c' -draw "circle $((60 * s)),$((40 * s)) $((60 * s)),$((40 * s - H * 34 / 100))")
    fi
    convert -size "${W}x${H}" -define gradient:angle=135 "gradient:$BG_LIGHT-$BG_DARK" \
        "${ring_draw[@]}" \
        \( -size "$((gr * 8))x$((gr * 8))" 'radial-gradient:#ffffff36-#ffffff00' \) \
        -geometry "+$((gx * 4 - gr * 4))+$((gy * 4 - gr * 4))" -compose Over -composite \
        -resize "${w}x${h}!" "$out"
}

# The pictures are laid out at 1x; make_splash and make_main take the scale S
# and multiply every size and place by it, so the @2x pictures are the same
# drawing made at twice the resolution, not enlarged copies.

# ---------------------------------------------------------------- splash
# 223x162 (x S): emblem on top, the name below it, a short amber rule and the
# tagline.
make_splash() {
    local out=$1 s=$2
    background "$WORK/splash_bg.png" $((223 * s)) $((162 * s)) $((111 * s)) $((48 * s)) $((62 * s)) 1 "$s"
    convert "$WORK/emblem.png" -resize x$((80 * s)) "$WORK/emblem80.png"
    convert "$WORK/splash_bg.png" \
        "$WORK/emblem80.png" -gravity north -geometry +0+$((10 * s)) -compose Over -composite \
        -font "$FONT_BOLD" -pointsize $((26 * s)) \
        -fill '#00000040' -annotate +$((1 * s))+$((95 * s)) Coffrix \
        -fill white -annotate +0+$((94 * s)) Coffrix \
        -gravity northwest -fill "$LOCK_BOTTOM" \
        -draw "roundrectangle $((99 * s)),$((125 * s)) $((124 * s - 1)),$((127 * s - 1)) $s,$s" \
        -gravity north -font "$FONT" -pointsize $((10 * s)) -fill '#d3f0f1' \
        -annotate +0+$((131 * s)) 'Password file protection' \
        -strip -quality 92 "$out"
}

# ---------------------------------------------------------------- main window
# 97x112 (x S), shown in a 97x105 box: the emblem alone, centred in the top
# 105 rows.
make_main() {
    local out=$1 s=$2
    background "$WORK/main_bg.png" $((97 * s)) $((112 * s)) $((48 * s)) $((52 * s)) $((52 * s)) 0 "$s"
    convert "$WORK/main_bg.png" \
        \( "$WORK/emblem.png" -resize $((84 * s))x$((84 * s)) \) -gravity north -geometry +0+$((11 * s)) \
        -compose Over -composite \
        -strip -quality 92 "$out"
}

# ---------------------------------------------------------------- icon
# The icon is the emblem's padlock alone on a rounded tile in the background
# colours: a page would be lost at 16 pixels. The large master is drawn at
# 1024x1024 and reduced to 256, 128, 64, 48 and 32; make_icon_svg writes the
# same drawing as SVG.
make_icon_master() {
    local out=$1
    # Tile: the background wash clipped to a rounded square.
    convert -size 1024x1024 -define gradient:angle=135 "gradient:$BG_LIGHT-$BG_DARK" \
        \( -size 1024x1024 radial-gradient:'#ffffff30-#ffffff00' \) -compose Over -composite \
        \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 40,40 983,983 200,200" \) \
        -alpha off -compose CopyOpacity -composite "$WORK/tile.png"
    # The body's edges sit on multiples of 32 so it stays crisp at 32 pixels.
    convert -size 512x384 "gradient:$LOCK_TOP-$LOCK_BOTTOM" \
        \( -size 512x384 xc:black -fill white -draw "roundrectangle 0,0 511,383 72,72" \) \
        -alpha off -compose CopyOpacity -composite "$WORK/icon_body.png"
    u_shape "$WORK/icon_rim.png" 1024 1024 512 384 204 100 520 "$SHACKLE_EDGE"
    u_shape "$WORK/icon_bar.png" 1024 1024 512 384 192 112 520 "$SHACKLE"
    convert -size 1024x1024 xc:none \
        "$WORK/icon_rim.png" -compose Over -composite \
        "$WORK/icon_bar.png" -compose Over -composite \
        "$WORK/icon_body.png" -geometry +256+448 -compose Over -composite \
        -fill '#ffffff40' -draw "roundrectangle 284,468 739,500 16,16" \
        -fill "$KEYHOLE" -draw "circle 512,600 512,540" -draw "polygon 482,620 542,620 566,752 458,752" \
        "$WORK/icon_lock.png"
    # The lock casts a soft shadow onto the tile.
    convert "$WORK/tile.png" \
        \( "$WORK/icon_lock.png" -background '#001020' -shadow 60x18+0+20 \) \
        -gravity center -geometry +0+12 -compose Over -composite \
        "$WORK/icon_lock.png" -gravity northwest -geometry +0+0 -compose Over -composite \
        "$out"
}

# The 16-pixel icon is drawn on its own pixel grid (8x supersampled, every
# edge on a multiple of 8) so its shapes land on whole pixels and stay sharp.
make_icon_16() {
    local out=$1
    convert -size 128x128 -define gradient:angle=135 "gradient:$BG_LIGHT-$BG_DARK" \
        \( -size 128x128 xc:black -fill white -draw "roundrectangle 0,0 127,127 24,24" \) \
        -alpha off -compose CopyOpacity -composite "$WORK/tile16.png"
    u_shape "$WORK/bar16.png" 128 128 64 48 32 16 64 "$SHACKLE"
    convert "$WORK/tile16.png" \
        "$WORK/bar16.png" -compose Over -composite \
        \( -size 80x56 "gradient:$LOCK_TOP-$LOCK_BOTTOM" \) -geometry +24+56 -compose Over -composite \
        -fill "$KEYHOLE" -draw "rectangle 56,72 71,95" \
        -filter box -resize 16x16 "$out"
}

# The master icon as SVG, with the same shapes, places and colours, for the
# desktop's scalable icons. The lock's shadow is an SVG filter (renderers
# without filters just leave it out).
make_icon_svg() {
    cat >"$1" <<SVG
<?xml version="1.0" encoding="UTF-8"?>
<!-- Coffrix icon, written by scripts/make-assets.sh -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 1024 1024">
  <defs>
    <linearGradient id="wash" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="1024" y2="1024">
      <stop offset="0" stop-color="$BG_LIGHT"/>
      <stop offset="1" stop-color="$BG_DARK"/>
    </linearGradient>
    <radialGradient id="glow" gradientUnits="userSpaceOnUse" cx="512" cy="512" r="512">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.19"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="$LOCK_TOP"/>
      <stop offset="1" stop-color="$LOCK_BOTTOM"/>
    </linearGradient>
    <filter id="shadow" x="-25%" y="-25%" width="150%" height="150%" color-interpolation-filters="sRGB">
      <feGaussianBlur in="SourceAlpha" stdDeviation="18"/>
      <feOffset dy="12" result="blur"/>
      <feFlood flood-color="#001020" flood-opacity="0.6"/>
      <feComposite in2="blur" operator="in"/>
      <feMerge>
        <feMergeNode/>
        <feMergeNode in="SourceGraphic"/>
      </feMerge>
    </filter>
  </defs>
  <rect x="40" y="40" width="944" height="944" rx="200" fill="url(#wash)"/>
  <rect x="40" y="40" width="944" height="944" rx="200" fill="url(#glow)"/>
  <g filter="url(#shadow)">
    <path fill="$SHACKLE_EDGE" fill-rule="evenodd"
          d="M308 521V384a204 204 0 0 1 408 0v137zM412 521V384a100 100 0 0 1 200 0v137z"/>
    <path fill="$SHACKLE" fill-rule="evenodd"
          d="M320 521V384a192 192 0 0 1 384 0v137zM400 521V384a112 112 0 0 1 224 0v137z"/>
    <rect x="256" y="448" width="512" height="384" rx="72" fill="url(#body)"/>
    <rect x="284" y="468" width="456" height="33" rx="16" fill="#ffffff" fill-opacity="0.25"/>
    <circle cx="512" cy="600" r="60" fill="$KEYHOLE"/>
    <path fill="$KEYHOLE" d="M482 620h60l24 132H458z"/>
  </g>
</svg>
SVG
}

# ---------------------------------------------------------------- file type
# The .vlt type's icon: the emblem's locked page alone on a transparent
# square, so that a file reads as a document beside the program's tile.
# Named after the type (application/x-coffrix-vlt), as desktops look it up.
make_type_icon() {
    local out=$1 size=$2 inner=$(($2 * 15 / 16))
    png_out "$out" "$WORK/emblem.png" -filter Lanczos -resize "${inner}x${inner}" \
        -gravity center -background none -extent "${size}x${size}"
}

draw_emblem "$WORK/emblem.png"
make_icon_master "$WORK/icon_master.png"
make_icon_16 "$WORK/icon16.png"
for size in 256 128 64 48 32; do
    png_out "$OUT/coffrix-$size.png" "$WORK/icon_master.png" -filter Lanczos -resize "${size}x${size}"
done
png_out "$OUT/coffrix-16.png" "$WORK/icon16.png"
make_icon_svg "$OUT/coffrix.svg"
make_splash "$OUT/splash.jpg" 1
make_splash "$OUT/splash@2x.jpg" 2
make_main "$OUT/main.jpg" 1
make_main "$OUT/main@2x.jpg" 2
for size in 256 128 64 48 32 16; do
    make_type_icon "$OUT/application-x-coffrix-vlt-$size.png" "$size"
done

# The SVG must look like the drawn icon: rendered at 256 pixels, its colours
# may differ from coffrix-256.png by a few percent (edges, the soft shadow),
# not more.
rsvg-convert -w 256 -h 256 -o "$WORK/svg256.png" "$OUT/coffrix.svg"
difference=$({ compare -metric RMSE "$OUT/coffrix-256.png" "$WORK/svg256.png" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/')
echo "coffrix.svg against coffrix-256.png: RMSE $difference"
awk -v d="$difference" 'BEGIN { exit !(d < 0.03) }' || { echo "coffrix.svg does not look like the drawn icon" >&2; exit 1; }
