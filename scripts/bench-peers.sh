#!/usr/bin/env bash
# Times Coffrix's encryption and decryption -- strong version 2 (what the
# program writes), strong version 1 and classic -- against the usual ways
# of protecting a file on three corpora (see corpora.sh), all in one run and
# in alternation, and prints MB/s of source bytes, version 2's ratio to each
# other tool, the size of what each writes, and whether version 2 meets its
# speed and size goals by this run's own figures.
#
#   scripts/bench-peers.sh                # 100 MB corpora, 5 rounds
#   scripts/bench-peers.sh --mb 200       # the size of the published figures
#   ROUNDS=7 scripts/bench-peers.sh --mb 200
#   TOOLS="strong age" scripts/bench-peers.sh   # some of the tools only
#
# Peers: gpg --symmetric (zlib level 6); pigz -6 -p 2 | openssl enc
# -aes-256-ctr -pbkdf2; age -r (X25519, no compression); pigz -6 -p 2 |
# age -r. Every run flushes its output before its time is taken: Coffrix's
# jobs do (and read the new file back from the device, and delete the
# source), and each peer's output is flushed with sync FILE. Coffrix's
# strong jobs spend most of a second on their key (Argon2id, timed on its
# own by coffrix-bench guess-rate); the ratios and the goals set each
# strong run's own key stage aside (from --timing), where the peers' keys
# cost next to nothing. strong1 is written by coffrix-bench alone
# (--format strong1), for the comparison.
#
# A ratio is a peer's time over version 2's, key aside: version 2's speed
# as a multiple of the peer's, so above 1 version 2 was faster.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 100 "$@"
ROUNDS=${ROUNDS:-5}
CORPORA=${CORPORA:-text binary random}
# Coffrix's forms first, then the peers.
TOOLS=${TOOLS:-strong strong1 classic gpg pigz age pigzage}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-peers}

ensure_packages "${COFFRIX_PACKAGES[@]}" gnupg pigz openssl age gzip
configure_and_build "$COFFRIX_BUILD" >/dev/null
BENCH=$COFFRIX_BUILD/tests/tools/coffrix-bench

rm -rf "$WORK"
mkdir -p "$WORK/gnupg"
chmod 700 "$WORK/gnupg"
export GNUPGHOME=$WORK/gnupg
trap 'gpgconf --kill gpg-agent >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
cd "$WORK"
printf 'benchmark passphrase\n' >pass
age-keygen -o age.key 2>/dev/null
RECIPIENT=$(age-keygen -y age.key)
BYTES=$((SIZE_MB * 1000 * 1000))

echo "Building the corpora ($SIZE_MB MB each)..."
for corpus in $CORPORA; do
    build_corpus "$corpus" "$BYTES" "$corpus.src"
done

GPG=(gpg --batch --yes --quiet --pinentry-mode loopback --passphrase-file pass)
OPENSSL=(openssl enc -aes-256-ctr -pbkdf2 -pass file:pass)

declare -A LABEL=([strong]="strong v2" [strong1]="strong v1" [classic]="classic" [gpg]="gpg" [pigz]="pigz+openssl" [age]="age -r"
                  [pigzage]="pigz+age")

# What `tool` writes of corpus $1, for the decryption runs and the sizes.
make_input() {
    local corpus=$1 tool=$2
    case $tool in
        strong) cp "$corpus.src" work && "$BENCH" encrypt work --password-file pass && mv work.vlt "$corpus.strong" ;;
        strong1) cp "$corpus.src" work && "$BENCH" encrypt work --password-file pass --format strong1 &&
            mv work.vlt "$corpus.strong1" ;;
        classic) cp "$corpus.src" work && "$BENCH" encrypt work --password-file pass --format classic 2>/dev/null &&
            mv work.vlt "$corpus.classic" ;;
        gpg) "${GPG[@]}" --symmetric --compress-algo zlib --compress-level 6 -o "$corpus.gpg" "$corpus.src" ;;
        pigz) pigz -6 -p 2 -c "$corpus.src" | "${OPENSSL[@]}" -out "$corpus.pigz" ;;
        age) age -r "$RECIPIENT" -o "$corpus.age" "$corpus.src" ;;
        pigzage) pigz -6 -p 2 -c "$corpus.src" | age -r "$RECIPIENT" -o "$corpus.pigzage" ;;
    esac
}

# One timed run of a tool and operation on corpus $1, in milliseconds; for
# a strong job, then the part of them its key took.
run() {
    local corpus=$1 tool=$2 op=$3 start end
    rm -f work work.vlt work.out
    case "$tool/$op" in
        strong/enc | strong1/enc | classic/enc) cp "$corpus.src" work ;;
        strong/dec | strong1/dec | classic/dec) cp "$corpus.$tool" work.vlt ;;
    esac
    sync
    start=$(date +%s%N)
    case "$tool/$op" in
        strong/enc) "$BENCH" encrypt work --password-file pass --timing 2>timing ;;
        strong1/enc) "$BENCH" encrypt work --password-file pass --format strong1 --timing 2>timing ;;
        classic/enc) "$BENCH" encrypt work --password-file pass --format classic 2>/dev/null ;;  # its warning
        strong/dec | strong1/dec) "$BENCH" decrypt work.vlt --password-file pass --timing 2>timing ;;
        classic/dec) "$BENCH" decrypt work.vlt --password-file pass ;;
        gpg/enc) "${GPG[@]}" --symmetric --compress-algo zlib --compress-level 6 -o work.out "$corpus.src" ;;
        gpg/dec) "${GPG[@]}" -o work.out -d "$corpus.gpg" 2>/dev/null ;;
        pigz/enc) pigz -6 -p 2 -c "$corpus.src" | "${OPENSSL[@]}" -out work.out ;;
        pigz/dec) "${OPENSSL[@]}" -d -in "$corpus.pigz" | pigz -d -c >work.out ;;
        age/enc) age -r "$RECIPIENT" -o work.out "$corpus.src" ;;
        age/dec) age -d -i age.key -o work.out "$corpus.age" ;;
        pigzage/enc) pigz -6 -p 2 -c "$corpus.src" | age -r "$RECIPIENT" -o work.out ;;
        pigzage/dec) age -d -i age.key "$corpus.pigzage" | pigz -d -c >work.out ;;
    esac
    case $tool in
        strong | strong1 | classic) ;;  # the job flushed what it wrote
        *) sync work.out ;;
    esac
    end=$(date +%s%N)
    echo -n $(((end - start) / 1000000))
    keyed "$tool" && awk '/^(Preparing Key|Checking Password) / {printf " %.0f", $3 * 1000}' timing
    echo
}

keyed() { [ "$1" = strong ] || [ "$1" = strong1 ]; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mbps() { awk -v ms="$1" -v mb="$SIZE_MB" 'BEGIN {printf "%.0f", mb * 1000 / ms}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.2f", b / 1e6}'; }
has() { [[ " $TOOLS " == *" $1 "* ]]; }

# The strong key's derivation, timed on its own: the median of three.
if has strong || has strong1; then
    "$BENCH" guess-rate >guesses
    echo "Argon2id at the writer's cost: $(awk '$1 == "strong" && NF == 3 {printf "%.0f", $3 * 1000}' guesses) ms"
fi

# The columns: every tool's MB/s, each strong version's with its key aside
# ("strong v2*"), then version 2's ratio to every other tool (a strong
# one's with its key aside too).
others=()
for tool in $TOOLS; do
    [ "$tool" != strong ] && others+=("$tool")
done
starred() { keyed "$1" && echo "${LABEL[$1]}*" || echo "${LABEL[$1]}"; }
head="| corpus | job |"
rule="|---|---|"
for tool in $TOOLS; do
    head+=" ${LABEL[$tool]} MB/s |"
    rule+="---|"
done
for tool in $TOOLS; do
    keyed "$tool" || continue
    head+=" ${LABEL[$tool]}* MB/s |"
    rule+="---|"
done
if has strong; then
    for tool in "${others[@]}"; do
        head+=" v2* / $(starred "$tool") |"
        rule+="---|"
    done
fi
declare -A MED=()    # MED[corpus/op/tool]: median ms; a strong tool's key aside as tool*
declare -A BYTES=()  # BYTES[corpus/tool]: what it wrote; tool gzip: gzip -6's output
sizes=()
echo
echo "$head"
echo "$rule"
for corpus in $CORPORA; do
    for tool in $TOOLS; do
        make_input "$corpus" "$tool"
        BYTES[$corpus/$tool]=$(stat -c %s "$corpus.$tool")
    done
    # gzip -6's output, for the size goal.
    BYTES[$corpus/gzip]=$(gzip -6 -n -c "$corpus.src" | wc -c)
    size_row="| $corpus | $(megabytes "$corpus.src") | $(awk -v g="${BYTES[$corpus/gzip]}" 'BEGIN {printf "%.2f", g / 1e6}') |"
    for tool in $TOOLS; do
        size_row+=" $(megabytes "$corpus.$tool") |"
    done
    for tool in $TOOLS; do
        keyed "$tool" || continue
        size_row+=" $(awk -v s="${BYTES[$corpus/$tool]}" -v g="${BYTES[$corpus/gzip]}" 'BEGIN {printf "%.3f", s / g}') |"
    done
    sizes+=("$size_row")

    for op in enc dec; do
        declare -A times=()
        for ((round = 1; round <= ROUNDS; round++)); do
            for tool in $TOOLS; do
                read -r ms key <<<"$(run "$corpus" "$tool" "$op")"
                [ -n "${VERBOSE:-}" ] && echo "  $corpus $op $tool: $ms ms" >&2
                times[$tool]+="$ms "
                keyed "$tool" && times[$tool*]+="$((ms - key)) "
            done
        done
        for tool in "${!times[@]}"; do
            MED[$corpus/$op/$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
        done
        row="| $corpus | $([ "$op" = enc ] && echo encrypt || echo decrypt) |"
        for tool in $TOOLS; do
            row+=" $(mbps "${MED[$corpus/$op/$tool]}") |"
        done
        for tool in $TOOLS; do
            keyed "$tool" && row+=" $(mbps "${MED[$corpus/$op/$tool*]}") |"
        done
        if has strong; then
            for tool in "${others[@]}"; do
                other=$tool
                keyed "$tool" && other=$tool*
                row+=" $(ratio "${MED[$corpus/$op/strong*]}" "${MED[$corpus/$op/$other]}") |"
            done
        fi
        echo "$row"
        unset times
    done
done
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per corpus, $(nproc) cores, load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the end; every output flushed."
echo "strong v2* and v1*: the strong job with its own key stage set aside."

echo
head="| corpus | source MB | gzip -6 MB |"
rule="|---|---|---|"
for tool in $TOOLS; do
    head+=" ${LABEL[$tool]} MB |"
    rule+="---|"
done
for tool in $TOOLS; do
    keyed "$tool" || continue
    head+=" ${LABEL[$tool]} / gzip -6 |"
    rule+="---|"
done
echo "$head"
echo "$rule"
printf '%s\n' "${sizes[@]}"

# Version 2's goals, each from this run's figures: its speed, key aside,
# as a multiple of a peer's, and the text .vlt's size against gzip -6's.
has strong || exit 0
echo
echo "| goal | this run | met |"
echo "|---|---|---|"
goal() {  # goal CORPUS OP PEER LEAST
    local corpus=$1 op=$2 peer=$3 least=$4 what
    local label=${LABEL[$peer]}
    [ "$peer/$op" = age/dec ] && label="age -d"
    what="$corpus $([ "$op" = enc ] && echo encryption || echo decryption) ≥ ${least}× $label"
    if [ -z "${MED[$corpus/$op/strong*]:-}" ] || [ -z "${MED[$corpus/$op/$peer]:-}" ]; then
        echo "| $what | not measured | – |"
        return
    fi
    awk -v what="$what" -v ours="${MED[$corpus/$op/strong*]}" -v theirs="${MED[$corpus/$op/$peer]}" -v least="$least" \
        'BEGIN {r = theirs / ours; printf "| %s | %.2f× | %s |\n", what, r, (r >= least ? "met" : "not met")}'
}
goal text enc age 0.75
goal text enc gpg 6
goal binary enc gpg 8
goal random enc age 0.6
goal text dec age 1.0
goal binary dec age 0.9
goal random dec age 0.9
if [ -n "${BYTES[text/strong]:-}" ]; then
    awk -v s="${BYTES[text/strong]}" -v g="${BYTES[text/gzip]}" \
        'BEGIN {r = s / g; printf "| text .vlt ≤ 0.95× gzip -6 | %.3f× | %s |\n", r, (r <= 0.95 ? "met" : "not met")}'
else
    echo "| text .vlt ≤ 0.95× gzip -6 | not measured | – |"
fi
