#!/usr/bin/env bash
# Where a job's time goes, stage by stage, and how far each job is from its
# floor, on corpora made as bench-peers.sh makes them (200 MB of text by
# default). For each corpus, in one run:
#
# - the encrypt and decrypt jobs at --threads 1 and 2: each stage's time and
#   the whole job's (medians of ROUNDS rounds), from coffrix-bench
#   stage-times, which times them inside the process as --timing does, but
#   without the program's start and end around them;
# - coffrix-bench codec: compression alone and decoding alone, CPU time on
#   one thread; divided by the thread count, the least time the compressing
#   or decoding of a job can take;
# - cp and sync -d of the same file: a plain copy flushed to the disk, the
#   least time writing the output can take.
#
# A job's floor is the larger of the two: the stages overlap, so at best a
# job takes as long as its longer part. With BASELINE=path/to/another
# coffrix-bench (one that has stage-times), that build's jobs are timed in
# alternation with this one's: encryption of the same source, decryption of
# the same .vlt.
#
#   scripts/bench-stages.sh
#   CORPORA="text binary random" ROUNDS=5 BASELINE=/path/coffrix-bench scripts/bench-stages.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SIZE_MB=${SIZE_MB:-200}
ROUNDS=${ROUNDS:-3}
CORPORA=${CORPORA:-text}
THREADS=${THREADS:-1 2}
BASELINE=${BASELINE:-}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-stages}

ensure_packages "${COFFRIX_PACKAGES[@]}"
configure_and_build "$COFFRIX_BUILD" >/dev/null
BENCH=$COFFRIX_BUILD/tests/tools/coffrix-bench

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
printf 'stage benchmark passphrase\n' >pass
BYTES=$((SIZE_MB * 1000 * 1000))

for corpus in $CORPORA; do
    case $corpus in
        text) tar cf - -C / usr/share/doc usr/include 2>/dev/null | head -c "$BYTES" >text.src || true ;;
        binary) find /usr/lib -name '*.so*' -type f 2>/dev/null | sort | xargs cat 2>/dev/null |
                    head -c "$BYTES" >binary.src || true ;;
        random) head -c "$BYTES" /dev/urandom >random.src ;;
    esac
done

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
mbps() { awk -v s="$1" -v mb="$SIZE_MB" 'BEGIN {printf "%.0f", mb / s}'; }

# One timed job: prints "stage|seconds" lines, the last for the whole job.
job() {
    local bench=$1 op=$2 file=$3 threads=$4
    sync
    "$bench" stage-times "$op" "$file" --password-file pass --threads "$threads" |
        sed -E 's/^(.*[^ ]) +([0-9.]+) s$/\1|\2/'
}

declare -A T  # T[corpus/op/threads/stage] = "seconds seconds ..."
for corpus in $CORPORA; do
    cp "$corpus.src" work
    "$BENCH" encrypt work --password-file pass
    mv work.vlt "$corpus.vlt"
    for ((round = 1; round <= ROUNDS; round++)); do
        for threads in $THREADS; do
            for build in after ${BASELINE:+before}; do
                bench=$BENCH
                [ "$build" = before ] && bench=$BASELINE
                cp "$corpus.src" work
                while IFS='|' read -r stage s; do
                    T[$corpus/enc-$build/$threads/$stage]+="$s "
                done < <(job "$bench" encrypt work "$threads")
                rm -f work.vlt
                cp "$corpus.vlt" work.vlt
                while IFS='|' read -r stage s; do
                    T[$corpus/dec-$build/$threads/$stage]+="$s "
                done < <(job "$bench" decrypt work.vlt "$threads")
                rm -f work
            done
        done
        rm -f copy
        sync
        start=$(now)
        cp "$corpus.src" copy
        sync -d copy
        end=$(now)
        T[$corpus/copy]+="$(secs $((end - start))) "
        # In every round, as the jobs: even CPU time varies with what else
        # the machine runs.
        "$BENCH" codec "$corpus.src" >codec.txt
        T[$corpus/compress]+="$(awk '$1 == "compress" {print $2}' codec.txt) "
        T[$corpus/decode]+="$(awk '$1 == "decode" {print $2}' codec.txt) "
    done
done

m() { tr ' ' '\n' <<<"${T[$1]:-}" | grep . | median; }

if [ -n "${VERBOSE:-}" ]; then
    for key in "${!T[@]}"; do echo "$key: ${T[$key]}"; done | sort >&2
fi

for corpus in $CORPORA; do
    echo
    echo "## $corpus, $SIZE_MB MB: stages (median seconds of $ROUNDS rounds)"
    echo
    header="| stage |"
    rule="|---|"
    for build in after ${BASELINE:+before}; do
        for threads in $THREADS; do
            header+=" $threads thread(s)${BASELINE:+, $build} |"
            rule+="---|"
        done
    done
    echo "$header"
    echo "$rule"
    for stage in "Compressing File" "Encrypting File" "Checking File" "job/enc-after" \
        "Decrypting File" "Decompressing" "job/dec-after"; do
        case $stage in
            job/enc-after) label="**encryption, whole job**"; key=enc; st=job ;;
            job/dec-after) label="**decryption, whole job**"; key=dec; st=job ;;
            Compressing*|Encrypting*|Checking*) label=$stage; key=enc; st=$stage ;;
            *) label=$stage; key=dec; st=$stage ;;
        esac
        row="| $label |"
        for build in after ${BASELINE:+before}; do
            for threads in $THREADS; do row+=" $(m "$corpus/$key-$build/$threads/$st") |"; done
        done
        echo "$row"
    done

    copy=$(m "$corpus/copy")
    compress=$(m "$corpus/compress")
    decode=$(m "$corpus/decode")
    echo
    echo "Floors: compression alone $compress s CPU, decoding alone $decode s CPU (one thread)," \
        "cp + sync -d $copy s (medians)."
    echo
    echo "| job | threads | s | MB/s | codec CPU / threads | copy + flush | floor | job / floor |"
    echo "|---|---|---|---|---|---|---|---|"
    for op in enc-after dec-after; do
        cpu=$compress
        [ "$op" = dec-after ] && cpu=$decode
        for threads in $THREADS; do
            s=$(m "$corpus/$op/$threads/job")
            awk -v op="$op" -v t="$threads" -v s="$s" -v cpu="$cpu" -v copy="$copy" -v mb="$SIZE_MB" 'BEGIN {
                part = cpu / t; floor = part > copy ? part : copy
                printf "| %s | %d | %.2f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
                    op == "enc-after" ? "encrypt" : "decrypt", t, s, mb / s, part, copy, floor, s / floor }'
        done
    done
    if [ -n "$BASELINE" ]; then
        echo
        echo "| $corpus | threads | before s | after s | before MB/s | after MB/s | after / before speed |"
        echo "|---|---|---|---|---|---|---|"
        for op in enc dec; do
            for threads in $THREADS; do
                b=$(m "$corpus/$op-before/$threads/job")
                a=$(m "$corpus/$op-after/$threads/job")
                echo "| ${op}rypt | $threads | $b | $a | $(mbps "$b") | $(mbps "$a") |" \
                    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b / a}') |"
            done
        done
    fi
done
echo
echo "$(nproc) cores; medians of $ROUNDS rounds, alternating builds and thread counts."
