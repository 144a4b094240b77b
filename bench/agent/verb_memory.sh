#!/bin/sh
# Peak memory (VmHWM, from /usr/bin/time -v) and time of the real verbs export,
# check and import on hosts of 200,000 and 1,000,000 pages grown through the
# agent's own commands, each pinned to one core, min and median of 3 runs. With
# a second binary (say main's), each run of it goes beside the same run of this
# one. The floor is the same verb on a 10-page host: what the process holds
# before any page. Import sets SQLite's cache to 32 MB (2 MB for its index sorts).
#
#   bench/agent/verb_memory.sh BUILD_BIN_DIR [BASELINE_HOST_BINARY] [CORE]
#
# Hosts are grown on /dev/shm and removed afterwards.
set -eu
bin=$1
base=${2:-}
core=${3:-11}
host=$bin/treewright-host
work=$(mktemp -d /dev/shm/verb-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT

# peak KB and seconds of one run: "KB S"
measure() {
    /usr/bin/time -f "%M %e" -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1 || true
    cat "$work/time" | tail -1
}

# min and median of the three "KB S" lines in a file
summary() {
    kb=$(cut -d' ' -f1 "$1" | sort -n | sed -n '1p;2p' | tr '\n' ' ')
    s=$(cut -d' ' -f2 "$1" | sort -n | sed -n '1p;2p' | tr '\n' ' ')
    echo "$kb $s" | awk '{printf "%7.1f MB min %7.1f MB median   %6.2f s min %6.2f s median\n", $1/1024, $2/1024, $3, $4}'
}

once() { # binary verb db
    case $2 in
    export) measure "$1" export --db "$3" --quiet ;;
    check) measure "$1" check --db "$3" --quiet ;;
    import)
        rm -f "$work/imported.db"*
        measure "$1" import --db "$work/imported.db" --quiet "$work/doc.json" ;;
    esac
}

run() { # verb db: this binary and the baseline, run by run
    : >"$work/this"
    : >"$work/base"
    for i in 1 2 3; do
        once "$host" "$1" "$2" >>"$work/this"
        [ -z "$base" ] || once "$base" "$1" "$2" >>"$work/base"
    done
    echo "  this     $(summary "$work/this")"
    [ -z "$base" ] || echo "  baseline $(summary "$work/base")"
}

"$bin/grow_host" "$work/tiny.db" 10
for pages in 200000 1000000; do
    db=$work/host.db
    rm -f "$db"*
    "$bin/grow_host" "$db" "$pages"
    "$host" export --db "$db" --quiet >"$work/doc.json"
    echo "== $pages pages (document $(($(stat -c %s "$work/doc.json") / 1048576)) MB)"
    for verb in export check import; do
        if [ "$verb" = import ]; then
            "$host" export --db "$work/tiny.db" --quiet >"$work/tiny.json"
            rm -f "$work/tinyimp.db"*
            floor=$(measure "$host" import --db "$work/tinyimp.db" --quiet "$work/tiny.json")
        else
            floor=$(measure "$host" "$verb" --db "$work/tiny.db" --quiet)
        fi
        echo "$verb (floor ${floor%% *} KB on 10 pages)"
        run "$verb" "$db"
    done
    # The round trip gives the same bytes.
    rm -f "$work/imported.db"*
    "$host" import --db "$work/imported.db" --quiet "$work/doc.json" 2>/dev/null
    "$host" export --db "$work/imported.db" --quiet | cmp -s - "$work/doc.json" && echo "export | import | export: same bytes" ||
        echo "export | import | export: DIFFERS"
done
