#!/usr/bin/env bash
# Times Coffrix's encryption and decryption, in the strong format and in the
# classic one, against two usual compress-then-encrypt peers on three
# corpora (see corpora.sh), all in one run and in alternation, and prints
# MB/s of source bytes, the strong format's time beside the classic one's
# with its key derivation set aside, and Coffrix's ratio to each peer.
#
#   scripts/bench-peers.sh                # 100 MB corpora, 5 rounds
#   scripts/bench-peers.sh --mb 200       # the size of the published figures
#   ROUNDS=7 scripts/bench-peers.sh --mb 200
#
# Peers: gpg --symmetric (zlib level 6) and pigz -6 -p 2 | openssl enc
# -aes-256-ctr -pbkdf2. Coffrix's figures include everything its jobs do:
# the key derivation (strong files: Argon2id, about 0.7 s here, timed on
# its own by coffrix-bench guess-rate), the read-back check of each new
# .vlt, flushing outputs to disk, and deleting the source; the peers only
# write their output.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 100 "$@"
ROUNDS=${ROUNDS:-5}
CORPORA=${CORPORA:-text binary random}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-peers}

ensure_packages "${COFFRIX_PACKAGES[@]}" gnupg pigz openssl
configure_and_build "$COFFRIX_BUILD" >/dev/null
BENCH=$COFFRIX_BUILD/tests/tools/coffrix-bench

rm -rf "$WORK"
mkdir -p "$WORK/gnupg"
chmod 700 "$WORK/gnupg"
export GNUPGHOME=$WORK/gnupg
trap 'gpgconf --kill gpg-agent >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
cd "$WORK"
printf 'benchmark passphrase\n' >pass
BYTES=$((SIZE_MB * 1000 * 1000))

echo "Building the corpora ($SIZE_MB MB each)..."
for corpus in $CORPORA; do
    build_corpus "$corpus" "$BYTES" "$corpus.src"
done

GPG=(gpg --batch --yes --quiet --pinentry-mode loopback --passphrase-file pass)
OPENSSL=(openssl enc -aes-256-ctr -pbkdf2 -pass file:pass)

# One timed run of a named tool and operation on corpus $1, in
# milliseconds; for a strong job, then the part of them its key took.
run() {
    local corpus=$1 tool=$2 op=$3 start end
    rm -f work work.vlt work.out
    case "$tool/$op" in
        strong/enc | classic/enc) cp "$corpus.src" work ;;
        strong/dec) cp "$corpus.vlt" work.vlt ;;
        classic/dec) cp "$corpus.cvlt" work.vlt ;;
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
        pigz/dec) "${OPENSSL[@]}" -d -in "$corpus.ssl" | pigz -d -c >work.out ;;
    esac
    end=$(date +%s%N)
    echo -n $(((end - start) / 1000000))
    [ "$tool" = strong ] && awk '/^(Preparing Key|Checking Password) / {printf " %.0f", $3 * 1000}' timing
    echo
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mbps() { awk -v ms="$1" -v mb="$SIZE_MB" 'BEGIN {printf "%.0f", mb * 1000 / ms}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }

# The strong key's derivation, timed on its own: the median of three.
"$BENCH" guess-rate >guesses
KEY_MS=$(awk '$1 == "strong" && NF == 3 {printf "%.0f", $3 * 1000}' guesses)
echo "Argon2id at the writer's cost: $KEY_MS ms"

echo
echo "| corpus | job | strong MB/s | classic MB/s | gpg MB/s | pigz+openssl MB/s | strong, its key aside: time / classic's | strong / gpg | strong / pigz+openssl |"
echo "|---|---|---|---|---|---|---|---|---|"
for corpus in $CORPORA; do
    # Encrypted inputs for the decryption runs.
    cp "$corpus.src" work
    "$BENCH" encrypt work --password-file pass && mv work.vlt "$corpus.vlt"
    cp "$corpus.src" work
    "$BENCH" encrypt work --password-file pass --format classic && mv work.vlt "$corpus.cvlt"
    "${GPG[@]}" --symmetric --compress-algo zlib --compress-level 6 -o "$corpus.gpg" "$corpus.src"
    pigz -6 -p 2 -c "$corpus.src" | "${OPENSSL[@]}" -out "$corpus.ssl"

    for op in enc dec; do
        declare -A times=([strong]="" [keyless]="" [classic]="" [gpg]="" [pigz]="")
        for ((round = 1; round <= ROUNDS; round++)); do
            for tool in classic strong gpg pigz; do
                read -r ms key <<<"$(run "$corpus" "$tool" "$op")"
                [ -n "${VERBOSE:-}" ] && echo "  $corpus $op $tool: $ms ms" >&2
                times[$tool]+="$ms "
                [ "$tool" = strong ] && times[keyless]+="$((ms - key)) "
            done
        done
        s=$(tr ' ' '\n' <<<"${times[strong]}" | grep . | median)
        k=$(tr ' ' '\n' <<<"${times[keyless]}" | grep . | median)
        c=$(tr ' ' '\n' <<<"${times[classic]}" | grep . | median)
        g=$(tr ' ' '\n' <<<"${times[gpg]}" | grep . | median)
        p=$(tr ' ' '\n' <<<"${times[pigz]}" | grep . | median)
        name=$([ "$op" = enc ] && echo encrypt || echo decrypt)
        echo "| $corpus | $name | $(mbps "$s") | $(mbps "$c") | $(mbps "$g") | $(mbps "$p") | $(ratio "$c" "$k") | $(ratio "$s" "$g") | $(ratio "$s" "$p") |"
        unset times
    done
done
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per corpus, $(nproc) cores."
