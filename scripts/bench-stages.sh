#!/usr/bin/env bash
# Where a job's time goes, stage by stage, and how far each job is from its
# floor, on the sets of corpora.sh (200 MB of text by default), in the
# format new files are written in (FORMAT: strong, strong1 or classic, as
# coffrix-bench's --format takes it; strong by default, version 2). For
# each set, in one run:
#
# - the encrypt and decrypt jobs at --threads 1 and 2: each stage's time and
#   the whole job's (medians of ROUNDS rounds), from coffrix-bench
#   stage-times, which times them inside the process as --timing does, but
#   without the program's start and end around them (a strong job's key is
#   at its least cost, 1:8, and its stage left out of the whole job's time);
# - coffrix-bench codec: the CPU work of the jobs on one thread, each part
#   alone: compressing the pieces, decoding them, and for a strong file
#   sealing the compressed form's chunks and opening them;
# - the device: writing the job's output (a copy of it into the page
#   cache), flushing it (sync -d), and reading it back past the cache
#   (dd iflag=direct, as the jobs' read-back reads on ext4, xfs and btrfs).
#   Encryption writes, flushes and reads back its .vlt, decryption the
#   restored file.
#
# A job's floor is the larger of its CPU work spread over the threads
# (encryption compresses, seals, then opens and decodes what it wrote to
# check it; decryption opens and decodes) and its device I/O (write, flush,
# read back): the stages overlap, so at best a job takes as long as its
# longer part. With BASELINE=path/to/another coffrix-bench (one that has
# stage-times), that build's jobs are timed in alternation with this one's:
# encryption of the same source, decryption of the same .vlt.
#
#   scripts/bench-stages.sh
#   CORPORA="text binary random" ROUNDS=5 scripts/bench-stages.sh --mb 100
#   FORMAT=strong1 BASELINE=/path/coffrix-bench scripts/bench-stages.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 200 "$@"
ROUNDS=${ROUNDS:-3}
FORMAT=${FORMAT:-strong}
CORPORA=${CORPORA:-text}
THREADS=${THREADS:-1 2}
BASELINE=${BASELINE:-}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-stages}

ensure_packages "${COFFRIX_PACKAGES[@]}"
bench_in_workspace
printf 'stage benchmark passphrase\n' >pass
BYTES=$((SIZE_MB * 1000 * 1000))

echo "Building the sets ($SIZE_MB MB each)..."
for corpus in $CORPORA; do
    build_corpus "$corpus" "$BYTES" "$corpus.src"
done
FORMAT_ARGS=(--format "$FORMAT")
[[ $FORMAT == strong* ]] && FORMAT_ARGS+=(--cost 1:8)

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
mbps() { awk -v s="$1" -v mb="$SIZE_MB" 'BEGIN {printf "%.0f", mb / s}'; }

# One timed job: prints "stage|seconds" lines, the last for the whole job.
job() {
    local bench=$1 op=$2 file=$3 threads=$4
    sync
    local args=()
    [ "$op" = encrypt ] && args=("${FORMAT_ARGS[@]}")
    "$bench" stage-times "$op" "$file" --password-file pass --threads "$threads" "${args[@]}" |
        sed -E 's/^(.*[^ ]) +([0-9.]+) s$/\1|\2/' |
        awk -F'|' '{print; v[$1] = $2}
            END {printf "job, key aside|%.3f\n", v["job"] - v["Preparing Key"] - v["Checking Password"]}'
}

# The device's part, for an output like `file`: a copy written into the
# page cache, flushed, then read back past the cache, each timed.
device() {
    local file=$1 start
    rm -f out
    sync
    start=$(now)
    cp "$file" out
    T[$corpus/$2/write]+="$(secs $(($(now) - start))) "
    start=$(now)
    sync -d out
    T[$corpus/$2/flush]+="$(secs $(($(now) - start))) "
    start=$(now)
    dd if=out of=/dev/null bs=4M iflag=direct status=none
    T[$corpus/$2/readback]+="$(secs $(($(now) - start))) "
    rm -f out
}

declare -A T  # T[corpus/op/threads/stage] = "seconds seconds ..."
for corpus in $CORPORA; do
    cp "$corpus.src" work
    "$BENCH" encrypt work --password-file pass "${FORMAT_ARGS[@]}" 2>/dev/null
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
        device "$corpus.vlt" enc
        device "$corpus.src" dec
        # In every round, as the jobs: even CPU time varies with what else
        # the machine runs.
        "$BENCH" codec "$corpus.src" --format "$FORMAT" >codec.txt
        for part in compress decode seal open; do
            T[$corpus/$part]+="$(awk -v p=$part '$1 == p {print $2}' codec.txt) "
        done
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
            job/enc-after) label="**encryption, whole job, key aside**"; key=enc; st="job, key aside" ;;
            job/dec-after) label="**decryption, whole job, key aside**"; key=dec; st="job, key aside" ;;
            Compressing*|Encrypting*|Checking*) label=$stage; key=enc; st=$stage ;;
            *) label=$stage; key=dec; st=$stage ;;
        esac
        row="| $label |"
        for build in after ${BASELINE:+before}; do
            for threads in $THREADS; do row+=" $(m "$corpus/$key-$build/$threads/$st") |"; done
        done
        echo "$row"
    done

    # Each part alone (medians): CPU on one thread, and the device's.
    declare -A P=()
    for part in compress seal open decode; do P[$part]=$(m "$corpus/$part"); done
    for op in enc dec; do
        for part in write flush readback; do P[$op/$part]=$(m "$corpus/$op/$part"); done
    done
    echo
    echo "| part, alone | encryption s | decryption s |"
    echo "|---|---|---|"
    echo "| compressing (CPU, 1 thread) | ${P[compress]} | |"
    echo "| sealing (CPU, 1 thread) | ${P[seal]:-–} | |"
    echo "| opening (CPU, 1 thread; encryption's check too) | ${P[open]:-–} | ${P[open]:-–} |"
    echo "| decoding (CPU, 1 thread; encryption's check too) | ${P[decode]} | ${P[decode]} |"
    echo "| writing the output into the page cache | ${P[enc/write]} | ${P[dec/write]} |"
    echo "| flushing it to the device | ${P[enc/flush]} | ${P[dec/flush]} |"
    echo "| reading it back from the device | ${P[enc/readback]} | ${P[dec/readback]} |"
    echo
    echo "| job | threads | s, key aside | MB/s | CPU / threads | device I/O | floor | job / floor |"
    echo "|---|---|---|---|---|---|---|---|"
    for op in enc dec; do
        if [ "$op" = enc ]; then
            cpu=$(awk -v a="${P[compress]}" -v b="${P[seal]}" -v c="${P[open]}" -v d="${P[decode]}" 'BEGIN {print a + b + c + d}')
        else
            cpu=$(awk -v c="${P[open]}" -v d="${P[decode]}" 'BEGIN {print c + d}')
        fi
        io=$(awk -v a="${P[$op/write]}" -v b="${P[$op/flush]}" -v c="${P[$op/readback]}" 'BEGIN {print a + b + c}')
        for threads in $THREADS; do
            s=$(m "$corpus/$op-after/$threads/job, key aside")
            awk -v op="$op" -v t="$threads" -v s="$s" -v cpu="$cpu" -v io="$io" -v mb="$SIZE_MB" 'BEGIN {
                part = cpu / t; floor = part > io ? part : io
                printf "| %s | %d | %.2f | %.0f | %.2f | %.2f | %.2f (%s) | %.2f |\n",
                    op == "enc" ? "encrypt" : "decrypt", t, s, mb / s, part, io, floor,
                    (part > io ? "CPU" : "device"), s / floor }'
        done
    done
    unset P
    if [ -n "$BASELINE" ]; then
        echo
        echo "| $corpus | threads | before s | after s | before MB/s | after MB/s | after / before speed |"
        echo "|---|---|---|---|---|---|---|"
        for op in enc dec; do
            for threads in $THREADS; do
                b=$(m "$corpus/$op-before/$threads/job, key aside")
                a=$(m "$corpus/$op-after/$threads/job, key aside")
                echo "| ${op}rypt | $threads | $b | $a | $(mbps "$b") | $(mbps "$a") |" \
                    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b / a}') |"
            done
        done
    fi
done
echo
echo "$FORMAT; $(nproc) cores; medians of $ROUNDS rounds, alternating builds and thread counts; load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the end."
