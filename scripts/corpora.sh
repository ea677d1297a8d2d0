# The benchmark sets, shared by bench-peers.sh and bench-levels.sh. Sourced.
#
#   build_corpus text|binary|random BYTES OUT
#   take_size_option DEFAULT_MB "$@"   sets SIZE_MB from --mb N
#
# text:   a tar of documentation (/usr/share/doc), headers (/usr/include)
#         and the Python library (/usr/lib/python3.N, without __pycache__);
# binary: a tar of /usr/lib and /usr/bin;
# random: bytes from /dev/urandom.
# Each tar holds about an equal share of every directory (a directory too
# small for its share leaves the rest to the others), its files picked in an
# order fixed by a hash of their paths, so that a set of any size samples
# the whole of each directory rather than whatever comes first in it. The
# tar is cut to exactly BYTES.

# corpus_files BYTES DIR...: the files to tar, relative to /, one a line.
corpus_files() {
    local bytes=$1 i=0 dir
    shift
    for dir in "$@"; do
        find "$dir" -name __pycache__ -prune -o -type f -printf "$i\t%s\t%P\n" 2>/dev/null |
            awk -F'\t' -v d="${dir#/}" 'NF == 3 {print $1 "\t" $2 "\t" d "/" $3}'
        i=$((i + 1))
    done |
        sort -t$'\t' -k3,3R --random-source=<(yes coffrix-corpus) |
        awk -F'\t' -v bytes="$bytes" -v dirs="$#" '
        {
            # What the file takes in the tar: a header block, then its data
            # padded to whole blocks.
            cost = 512 + int(($2 + 511) / 512) * 512
            n[$1]++; path[$1, n[$1]] = $3; size[$1, n[$1]] = cost; total[$1] += cost
        }
        END {
            # Shares, smallest directory first; 1 % over, as tar rounds its
            # output up and the last file may not fit.
            left = bytes * 1.01
            for (k = 0; k < dirs; k++) done[k] = 0
            for (round = 0; round < dirs; round++) {
                small = -1
                for (k = 0; k < dirs; k++)
                    if (!done[k] && (small < 0 || total[k] < total[small])) small = k
                share[small] = left / (dirs - round)
                if (total[small] < share[small]) share[small] = total[small]
                left -= share[small]; done[small] = 1
            }
            for (k = 0; k < dirs; k++) {
                used = 0
                for (j = 1; j <= n[k]; j++)
                    if (used + size[k, j] <= share[k]) { print path[k, j]; used += size[k, j] }
            }
        }'
}

build_corpus() {
    local kind=$1 bytes=$2 out=$3 list
    case $kind in
        text)
            list=$(mktemp)
            corpus_files "$bytes" /usr/share/doc /usr/include $(ls -d /usr/lib/python3.[0-9]* | sort -V | tail -1) >"$list"
            tar cf - -C / --no-recursion --verbatim-files-from -T "$list" 2>/dev/null | head -c "$bytes" >"$out" || true
            rm -f "$list" ;;
        binary)
            list=$(mktemp)
            corpus_files "$bytes" /usr/lib /usr/bin >"$list"
            tar cf - -C / --no-recursion --verbatim-files-from -T "$list" 2>/dev/null | head -c "$bytes" >"$out" || true
            rm -f "$list" ;;
        random)
            head -c "$bytes" /dev/urandom >"$out" ;;
        *)
            echo "unknown set: $kind" >&2
            return 1 ;;
    esac
    if [ "$(stat -c %s "$out")" -ne "$bytes" ]; then
        echo "the $kind set came out at $(stat -c %s "$out") bytes, not $bytes: not enough files here" >&2
        return 1
    fi
}

# take_size_option DEFAULT_MB ARGS...: SIZE_MB from `--mb N` (or the
# environment, or DEFAULT_MB); any other argument is a usage error.
take_size_option() {
    SIZE_MB=${SIZE_MB:-$1}
    shift
    while [ $# -gt 0 ]; do
        case $1 in
            --mb) SIZE_MB=${2:?--mb needs a size in MB}; shift 2 ;;
            *) echo "usage: $0 [--mb N]" >&2; exit 2 ;;
        esac
    done
    [[ $SIZE_MB =~ ^[1-9][0-9]*$ ]] || { echo "--mb takes a whole number of MB" >&2; exit 2; }
}
