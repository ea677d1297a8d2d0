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
#
# The folder set (CORPORA="folder", alone or among the others; FOLDER=DIR
# to take another tree than /usr/include) times a folder's encryption
# into one .vlt against tar c | gpg --symmetric (zlib 6), tar c | pigz -6
# -p 2 | age -r and 7-Zip's 7z a -p -mhe=on -snl -snh (LZMA2 at its default
# level; links kept as links, as tar keeps them),
# and its decryption against gpg -d | tar x and age -d | pigz -d | tar x.
# Each round works on a fresh copy of the tree (the copy is not timed, and
# is flushed before the clock starts); Coffrix's time holds its check of
# the .vlt and the removal of the tree, or its read-back of the restored
# tree; every peer's .vlt is flushed (sync FILE), and every peer's
# restored tree (sync -f, its file system). The key stage is set aside as
# for files, and the table of stages says where Coffrix's time went.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 100 "$@"
ROUNDS=${ROUNDS:-5}
CORPORA=${CORPORA:-text binary random}
FILE_CORPORA=$(tr ' ' '\n' <<<"$CORPORA" | grep -vx -e folder -e '' | tr '\n' ' ' || true)
FOLDER=${FOLDER:-/usr/include}
# Coffrix's forms first, then the peers.
TOOLS=${TOOLS:-strong strong1 classic gpg pigz age pigzage}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-peers}

ensure_packages "${COFFRIX_PACKAGES[@]}" gnupg pigz openssl age gzip
[[ " $CORPORA " == *" folder "* ]] && ensure_packages 7zip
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

[ -n "$FILE_CORPORA" ] && echo "Building the corpora ($SIZE_MB MB each)..."
for corpus in $FILE_CORPORA; do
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

# The file corpora: speeds, ratios, sizes and goals.
file_sets() {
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
    for corpus in $FILE_CORPORA; do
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
    has strong || return 0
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
}

# The folder set: one tree (FOLDER) through Coffrix's folder jobs and the
# peers that keep a tree in one encrypted file.
FOLDER_TOOLS=${FOLDER_TOOLS:-strong targpg tarpigzage 7z}
SEVEN=$(command -v 7zz || command -v 7z || true)
declare -A FLABEL=([strong]="Coffrix" [targpg]="tar + gpg" [tarpigzage]="tar + pigz + age" [7z]="7z -mhe")
declare -A FDEC=([strong]="Coffrix" [targpg]="gpg -d + tar x" [tarpigzage]="age -d + pigz -d + tar x")
fhas() { [[ " $FOLDER_TOOLS " == *" $1 "* ]]; }

# What `tool` writes of the tree, for the decryption runs and the sizes.
make_folder_input() {
    case $1 in
        strong) rm -rf tree && cp -a folder.src/tree tree && "$BENCH" encrypt tree --password-file pass &&
            mv tree.vlt folder.strong ;;
        targpg) tar cf - -C folder.src tree |
            "${GPG[@]}" --symmetric --compress-algo zlib --compress-level 6 -o folder.targpg ;;
        tarpigzage) tar cf - -C folder.src tree | pigz -6 -p 2 | age -r "$RECIPIENT" -o folder.tarpigzage ;;
        7z) ;;  # nothing decrypts it here: its size comes from its runs
    esac
}

# Moves what a run left into a folder of its own in trash/, removed once
# the set is done: a tree's removal takes long enough on some disks to
# disturb the next run.
set_aside() {
    local name
    for name in "$@"; do
        [ -e "$name" ] || [ -L "$name" ] || continue
        mv "$name" "$(mktemp -d trash/XXXXXX)/"
    done
}

# One timed run on the tree, in milliseconds; for Coffrix, then its key's
# part of them and its other stages' ("Stage=ms" each).
folder_run() {
    local tool=$1 op=$2 start end
    set_aside tree tree.vlt work.out out
    case "$tool/$op" in
        strong/enc) cp -a folder.src/tree tree ;;
        strong/dec) cp folder.strong tree.vlt ;;
        */dec) mkdir out ;;
    esac
    sync
    start=$(date +%s%N)
    case "$tool/$op" in
        strong/enc) "$BENCH" encrypt tree --password-file pass --timing 2>timing ;;
        strong/dec) "$BENCH" decrypt tree.vlt --password-file pass --timing 2>timing ;;
        targpg/enc) tar cf - -C folder.src tree |
            "${GPG[@]}" --symmetric --compress-algo zlib --compress-level 6 -o work.out ;;
        tarpigzage/enc) tar cf - -C folder.src tree | pigz -6 -p 2 | age -r "$RECIPIENT" -o work.out ;;
        7z/enc) (cd folder.src && "$SEVEN" a -bd -bso0 -snl -snh -p"$(head -n 1 ../pass)" -mhe=on ../work.out.7z tree) &&
            mv work.out.7z work.out && stat -c %s work.out >folder.7z ;;
        targpg/dec) "${GPG[@]}" -d folder.targpg 2>/dev/null | tar xf - -C out ;;
        tarpigzage/dec) age -d -i age.key folder.tarpigzage | pigz -d -c | tar xf - -C out ;;
    esac
    case "$tool/$op" in
        strong/*) ;;  # the job flushed what it wrote
        */enc) sync work.out ;;
        */dec) sync -f out ;;
    esac
    end=$(date +%s%N)
    echo -n $(((end - start) / 1000000))
    [ "$tool" = strong ] &&
        awk '/^(Preparing Key|Checking Password) / {printf " %.0f", $3 * 1000}
             / s$/ && !/^(Preparing Key|Checking Password) / {n = $0; sub(/ +[0-9.]+ s$/, "", n); gsub(/ /, "_", n); printf " %s=%.0f", n, $(NF - 1) * 1000}
             /^Progress / {printf " Gap=%d", $6; if (match($0, /[0-9]+ ms after the key/)) printf " AfterKey=%d", substr($0, RSTART) + 0}' timing
    echo
}

folder_set() {
    echo
    echo "Copying the folder set ($FOLDER)..."
    rm -rf folder.src
    mkdir folder.src
    cp -a "$FOLDER" folder.src/tree
    local entries files mb
    entries=$(find folder.src/tree | wc -l)
    files=$(find folder.src/tree -type f | wc -l)
    mb=$(du -sb folder.src/tree | awk '{printf "%.0f", $1 / 1e6}')
    echo "$FOLDER: $entries entries, $files files, $mb MB"
    rm -rf trash
    mkdir trash
    # What removing the tree takes on its own here: rm -rf of a copy, then
    # a flush of its file system (Coffrix flushes each folder it empties).
    cp -a folder.src/tree removed
    sync
    local rm_start rm_ms
    rm_start=$(date +%s%N)
    rm -rf removed
    sync -f .
    rm_ms=$((($(date +%s%N) - rm_start) / 1000000))
    local tool op round ms key rest
    declare -A FMED=() FSIZE=() STAGES=()
    local -a gaps=() afterKey=()
    for tool in $FOLDER_TOOLS; do
        make_folder_input "$tool"
    done
    for op in enc dec; do
        declare -A times=()
        for ((round = 1; round <= ROUNDS; round++)); do
            for tool in $FOLDER_TOOLS; do
                [ "$op" = dec ] && [ -z "${FDEC[$tool]:-}" ] && continue
                read -r ms key rest <<<"$(folder_run "$tool" "$op")"
                [ -n "${VERBOSE:-}" ] && echo "  folder $op $tool: $ms ms $key $rest" >&2
                times[$tool]+="$ms "
                if [ "$tool" = strong ]; then
                    times[strong*]+="$((ms - key)) "
                    for part in $rest; do
                        [[ $part == Gap=* ]] && { gaps+=("$op ${part#Gap=}"); continue; }
                        [[ $part == AfterKey=* ]] && { afterKey+=("$op ${part#AfterKey=}"); continue; }
                        STAGES[$op/${part%%=*}]+="${part#*=} "
                    done
                fi
            done
        done
        for tool in "${!times[@]}"; do
            FMED[$op/$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
        done
        unset times
    done
    set_aside tree tree.vlt work.out out
    for tool in $FOLDER_TOOLS; do
        FSIZE[$tool]=$([ "$tool" = 7z ] && cat folder.7z || stat -c %s "folder.$tool")
    done

    echo
    echo "| job | $(for t in $FOLDER_TOOLS; do echo -n "${FLABEL[$t]} s | "; done)Coffrix* s | $(for t in $FOLDER_TOOLS; do [ "$t" = strong ] || echo -n "Coffrix* / ${FLABEL[$t]} | "; done)"
    echo "|---|$(for t in $FOLDER_TOOLS; do echo -n "---|"; done)---|$(for t in $FOLDER_TOOLS; do [ "$t" = strong ] || echo -n "---|"; done)"
    for op in enc dec; do
        local row="| $([ "$op" = enc ] && echo encrypt || echo decrypt) |"
        for tool in $FOLDER_TOOLS; do
            [ -n "${FMED[$op/$tool]:-}" ] && row+=" $(awk -v ms="${FMED[$op/$tool]}" 'BEGIN {printf "%.2f", ms / 1000}') |" || row+=" – |"
        done
        row+=" $(awk -v ms="${FMED[$op/strong*]:-0}" 'BEGIN {printf "%.2f", ms / 1000}') |"
        for tool in $FOLDER_TOOLS; do
            [ "$tool" = strong ] && continue
            [ -n "${FMED[$op/$tool]:-}" ] && row+=" $(ratio "${FMED[$op/strong*]}" "${FMED[$op/$tool]}")× |" || row+=" – |"
        done
        echo "$row"
    done
    echo
    echo "Medians of $ROUNDS alternating rounds on $FOLDER ($entries entries, $mb MB), $(nproc) cores, load average" \
        "$(cut -d' ' -f1-3 /proc/loadavg) at the end; every output flushed."
    echo "Coffrix*: its job with the key stage set aside; its encryption holds the check and the tree's removal,"
    echo "its decryption the read-back of every file. A ratio above 1: Coffrix* was faster."
    echo "rm -rf of a copy of the tree, then sync -f: $(awk -v ms="$rm_ms" 'BEGIN {printf "%.2f", ms / 1000}') s" \
        "(Coffrix*'s encryption less that: $(awk -v a="${FMED[enc/strong*]:-0}" -v b="$rm_ms" 'BEGIN {printf "%.2f", (a - b) / 1000}') s)."
    echo
    echo "| what each writes | $(for t in $FOLDER_TOOLS; do echo -n "${FLABEL[$t]} | "; done)"
    echo "|---|$(for t in $FOLDER_TOOLS; do echo -n "---|"; done)"
    echo "| MB | $(for t in $FOLDER_TOOLS; do awk -v b="${FSIZE[$t]}" 'BEGIN {printf "%.1f | ", b / 1e6}'; done)"

    if fhas strong; then
        echo
        echo "Coffrix's stages (medians, ms), and the longest gap between two progress reports:"
        for op in enc dec; do
            local line="  $([ "$op" = enc ] && echo encrypt || echo decrypt):"
            for stage in Compressing_File Encrypting_File Checking_File Decrypting_File Decompressing; do
                [ -n "${STAGES[$op/$stage]:-}" ] &&
                    line+=" ${stage//_/ } $(tr ' ' '\n' <<<"${STAGES[$op/$stage]}" | grep . | median),"
            done
            line+=" longest gap $(longest "$op" "${gaps[@]}") ms, $(longest "$op" "${afterKey[@]}") ms after the key"
            echo "$line"
        done
        echo
        echo "| goal | this run | met |"
        echo "|---|---|---|"
        folder_goal enc targpg 3
        folder_goal enc tarpigzage 1.5
        folder_goal enc 7z 1.0001 "faster than"
        folder_goal dec targpg 2
        folder_goal dec tarpigzage 1.2
    fi
    echo
    echo "Removing what the runs left..."
    rm -rf trash
}

longest() {  # longest OP "OP MS"...: the largest MS of OP's
    local op=$1
    shift
    printf '%s\n' "$@" | awk -v op="$op" '$1 == op && $2 > m {m = $2} END {print m + 0}'
}

folder_goal() {  # folder_goal OP PEER LEAST [WORDS]
    local op=$1 peer=$2 least=$3 what
    local label=${FLABEL[$peer]}
    [ "$op" = dec ] && label=${FDEC[$peer]}
    what="folder $([ "$op" = enc ] && echo encryption || echo decryption) ${4:-≥ ${least}×} $label"
    if [ -z "${FMED[$op/strong*]:-}" ] || [ -z "${FMED[$op/$peer]:-}" ]; then
        echo "| $what | not measured | – |"
        return
    fi
    awk -v what="$what" -v ours="${FMED[$op/strong*]}" -v theirs="${FMED[$op/$peer]}" -v least="$least" \
        'BEGIN {r = theirs / ours; printf "| %s | %.2f× | %s |\n", what, r, (r >= least ? "met" : "not met")}'
}

[ -n "$FILE_CORPORA" ] && file_sets
[[ " $CORPORA " == *" folder "* ]] && folder_set
exit 0
