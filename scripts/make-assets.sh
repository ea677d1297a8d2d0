#!/usr/bin/env bash
# Draws Coffrix's pictures and icons into assets/ with ImageMagick: the splash
# picture, the main-window emblem and the program icon at 16, 32, 48 and 128
# pixels. The outputs are committed, so building Coffrix needs no ImageMagick;
# run this again only to change the artwork.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/assets

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! command -v convert >/dev/null 2>&1; then
    echo "Installing ImageMagick"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick
fi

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
# background OUT W H GLOW_X GLOW_Y GLOW_R RINGS: the diagonal teal-to-deep-blue
# wash behind the emblem with a soft glow centred at GLOW_X,GLOW_Y; RINGS=1 adds
# faint rings in two corners (a nod to a safe's dial), which only the wide
# splash has room for. Drawn at four times the size and reduced, so the rings
# come out smooth.
background() {
    local out=$1 w=$2 h=$3 gx=$4 gy=$5 gr=$6 rings=$7
    local W=$((w * 4)) H=$((h * 4)) ring_draw=()
    if [ "$rings" = 1 ]; then
        ring_draw=(-fill none -stroke '#ffffff12' -strokewidth 10
            -draw "circle $((W - 72)),$((H - 48)) $((W - 72)),$((H - 48 - H * 42 / 100))"
            -draw "circle $((W - 72)),$((H - 48)) $((W - 72)),$((H - 48 - H * 28 / 100))"
            -stroke '#ffffff0c' -draw "circle 60,40 60,$((40 - H * 34 / 100))")
    fi
    convert -size "${W}x${H}" -define gradient:angle=135 "gradient:$BG_LIGHT-$BG_DARK" \
        "${ring_draw[@]}" \
        \( -size "$((gr * 8))x$((gr * 8))" 'radial-gradient:#ffffff36-#ffffff00' \) \
        -geometry "+$((gx * 4 - gr * 4))+$((gy * 4 - gr * 4))" -compose Over -composite \
        -resize "${w}x${h}!" "$out"
}

# ---------------------------------------------------------------- splash
# 223x162: emblem on top, the name below it, a short amber rule and the tagline.
make_splash() {
    background "$WORK/splash_bg.png" 223 162 111 48 62 1
    convert "$WORK/emblem.png" -resize x80 "$WORK/emblem80.png"
    convert "$WORK/splash_bg.png" \
        "$WORK/emblem80.png" -gravity north -geometry +0+10 -compose Over -composite \
        -font "$FONT_BOLD" -pointsize 26 \
        -fill '#00000040' -annotate +1+95 Coffrix \
        -fill white -annotate +0+94 Coffrix \
        -gravity northwest -fill "$LOCK_BOTTOM" -draw "roundrectangle 99,125 123,126 1,1" \
        -gravity north -font "$FONT" -pointsize 10 -fill '#d3f0f1' \
        -annotate +0+131 'Password file protection' \
        -strip -quality 92 "$OUT/splash.jpg"
}

# ---------------------------------------------------------------- main window
# 97x112, shown in a 97x105 box: the emblem alone, centred in the top 105 rows.
make_main() {
    background "$WORK/main_bg.png" 97 112 48 52 52 0
    convert "$WORK/main_bg.png" \
        \( "$WORK/emblem.png" -resize 84x84 \) -gravity north -geometry +0+11 -compose Over -composite \
        -strip -quality 92 "$OUT/main.jpg"
}

# ---------------------------------------------------------------- icon
# The icon is the emblem's padlock alone on a rounded tile in the background
# colours: a page would be lost at 16 pixels. The large master is drawn at
# 1024x1024 and reduced to 128, 48 and 32.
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

draw_emblem "$WORK/emblem.png"
make_icon_master "$WORK/icon_master.png"
make_icon_16 "$WORK/icon16.png"
for size in 128 48 32; do
    png_out "$OUT/coffrix-$size.png" "$WORK/icon_master.png" -filter Lanczos -resize "${size}x${size}"
done
png_out "$OUT/coffrix-16.png" "$WORK/icon16.png"
make_splash
make_main
