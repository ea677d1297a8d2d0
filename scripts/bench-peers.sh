#!/usr/bin/env bash
# Times Coffrix's encryption and decryption, in the strong format and in the
# classic one, against the usual ways of protecting a file on three corpora
# (see corpora.sh), all in one run and in alternation, and prints MB/s of
# source bytes, Coffrix's ratio to each peer, and the size of what each
# writes.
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
# own by coffrix-bench guess-rate); the ratios set each strong run's own
# key stage aside (from --timing), where the peers' keys cost next to
# nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 100 "$@"
ROUNDS=${ROUNDS:-5}
CORPORA=${CORPORA:-text binary random}
# Coffrix's forms first, then the peers. Strong version 2 joins as a tool
# of its own ("strong2": coffrix-bench encrypt with the version 2 option,
# its .vlt made with it, a case in run() and in the ratio columns below)
# once the jobs write it.
TOOLS=${TOOLS:-strong classic gpg pigz age pigzage}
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

declare -A LABEL=([strong]="strong" [classic]="classic" [gpg]="gpg" [pigz]="pigz+openssl" [age]="age -r"
                  [pigzage]="pigz+age")

# What `tool` writes of corpus $1, for the decryption runs and the sizes.
make_input() {
    local corpus=$1 tool=$2
    case $tool in
        strong) cp "$corpus.src" work && "$BENCH" encrypt work --password-file pass && mv work.vlt "$corpus.strong" ;;
        classic) cp "$corpus.src" work && "$BENCH" encrypt work --password-file pass --format classic &&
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
        strong/enc | classic/enc) cp "$corpus.src" work ;;
        strong/dec | classic/dec) cp "$corpus.$tool" work.vlt ;;
    esac
    sync
    start=$(date +%s%N)
    case "$tool/$op" in
        strong/enc) "$BENCH" encrypt work --password-file pass --timing 2>timing ;;
        classic/enc) "$BENCH" encrypt work --password-file pass --format classic ;;
        strong/dec) "$BENCH" decrypt work.vlt --password-file pass --timing 2>timing ;;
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
        strong | classic) ;;  # the job flushed what it wrote
        *) sync work.out ;;
    esac
    end=$(date +%s%N)
    echo -n $(((end - start) / 1000000))
    [ "$tool" = strong ] && awk '/^(Preparing Key|Checking Password) / {printf " %.0f", $3 * 1000}' timing
    echo
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mbps() { awk -v ms="$1" -v mb="$SIZE_MB" 'BEGIN {printf "%.0f", mb * 1000 / ms}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.2f", b / 1e6}'; }
has() { [[ " $TOOLS " == *" $1 "* ]]; }

# The strong key's derivation, timed on its own: the median of three.
if has strong; then
    "$BENCH" guess-rate >guesses
    echo "Argon2id at the writer's cost: $(awk '$1 == "strong" && NF == 3 {printf "%.0f", $3 * 1000}' guesses) ms"
fi

# Ratios are of the strong job, its key aside, to each other tool: above 1,
# the strong job took less time.
others=()
for tool in $TOOLS; do
    [ "$tool" != strong ] && others+=("$tool")
done
head="| corpus | job |"
rule="|---|---|"
for tool in $TOOLS; do
    head+=" ${LABEL[$tool]} MB/s |"
    rule+="---|"
done
if has strong; then
    head+=" strong, key aside, MB/s |"
    rule+="---|"
    for tool in "${others[@]}"; do
        head+=" strong* / ${LABEL[$tool]} |"
        rule+="---|"
    done
fi
sizes=()
echo
echo "$head"
echo "$rule"
for corpus in $CORPORA; do
    for tool in $TOOLS; do
        make_input "$corpus" "$tool"
    done
    # gzip -6's output, for the size goals.
    gzip_bytes=$(gzip -6 -n -c "$corpus.src" | wc -c)
    size_row="| $corpus | $(megabytes "$corpus.src") | $(awk -v g="$gzip_bytes" 'BEGIN {printf "%.2f", g / 1e6}') |"
    for tool in $TOOLS; do
        size_row+=" $(megabytes "$corpus.$tool") |"
    done
    if has strong; then
        size_row+=" $(awk -v s="$(stat -c %s "$corpus.strong")" -v g="$gzip_bytes" 'BEGIN {printf "%.3f", s / g}') |"
    fi
    sizes+=("$size_row")

    for op in enc dec; do
        declare -A times=()
        for ((round = 1; round <= ROUNDS; round++)); do
            for tool in $TOOLS; do
                read -r ms key <<<"$(run "$corpus" "$tool" "$op")"
                [ -n "${VERBOSE:-}" ] && echo "  $corpus $op $tool: $ms ms" >&2
                times[$tool]+="$ms "
                [ "$tool" = strong ] && times[keyless]+="$((ms - key)) "
            done
        done
        declare -A med=()
        for tool in $TOOLS keyless; do
            [ -n "${times[$tool]:-}" ] && med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
        done
        row="| $corpus | $([ "$op" = enc ] && echo encrypt || echo decrypt) |"
        for tool in $TOOLS; do
            row+=" $(mbps "${med[$tool]}") |"
        done
        if has strong; then
            row+=" $(mbps "${med[keyless]}") |"
            for tool in "${others[@]}"; do
                row+=" $(ratio "${med[keyless]}" "${med[$tool]}") |"
            done
        fi
        echo "$row"
        unset times med
    done
done
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per corpus, $(nproc) cores; every output flushed."
has strong && echo "strong*: the strong job with its own key stage set aside."

echo
head="| corpus | source MB | gzip -6 MB |"
rule="|---|---|---|"
for tool in $TOOLS; do
    head+=" ${LABEL[$tool]} MB |"
    rule+="---|"
done
if has strong; then
    head+=" strong / gzip -6 |"
    rule+="---|"
fi
echo "$head"
echo "$rule"
printf '%s\n' "${sizes[@]}"
