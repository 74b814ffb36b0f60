#!/bin/bash
# A checkout under /tmp runs its isolated tests. The harness is copied into
# a directory under the real /tmp and run from there, with a script of that
# copy as the command: inside, the copy, a build tree given with --bind, an
# argument and the working directory are at their own paths, a peer host
# sees them too, and nothing else of the real /tmp shows (a marker file
# beside them stays out of sight). Runs outside kvx-isolate; it only starts
# kvx-isolate and removes what it made.
#
# Usage: harness_tmp_checkout_test.sh SOURCE_DIR
set -u
src=${1:?usage: harness_tmp_checkout_test.sh SOURCE_DIR}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

made=()
cleanup() { (( ${#made[@]} )) && rm -rf -- "${made[@]}"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
# temp VAR mktemp-args: makes it, names it in VAR, removes it at the end.
temp() {
    local -n _path=$1
    _path=$(mktemp "${@:2}") || fail "mktemp ${*:2}"
    made+=("$_path")
}
temp clone -d /tmp/kvx-clone.XXXXXX
temp build -d /tmp/kvx-build.XXXXXX
temp argdir -d /tmp/kvx-arg.XXXXXX
temp work -d /tmp/kvx-work.XXXXXX
temp marker /tmp/kvx-marker.XXXXXX

mkdir -p "$clone/tests/harness" "$clone/tests/tools" || fail "mkdir"
cp -R "$src/tests/harness/kvx-isolate" "$src/tests/harness/kvx-peer-host" \
    "$src/tests/harness/fixtures" "$clone/tests/harness/" &&
    cp "$src/tests/tools/record-system-shutdown" "$clone/tests/tools/" || fail "copying the harness"
echo own >"$clone/tests/own.txt"
echo built >"$build/artifact"
echo given >"$argdir/arg.txt"

# Run inside as the command; $1 is the argument file. Every failed check
# prints a line; the status is the number of them.
cat >"$clone/tests/inside.sh" <<'EOF'
#!/bin/bash
bad=0
check() { "$@" || { echo "inside: failed: $*"; bad=$((bad + 1)); }; }
same() { [[ $1 == "$2" ]] || { echo "inside: '$1' is not '$2'"; bad=$((bad + 1)); }; }
same "$KVX_SOURCE_DIR" "$CLONE"
same "$(cat "$CLONE/tests/own.txt")" own
same "$(pwd -P)" "$WORK"
same "$(cat "$1")" given
same "$(cat "$BUILD/artifact")" built
check touch "$BUILD/written-inside"
check test ! -e "$MARKER"
for fd in /proc/$$/fd/*; do  # no descriptor left open on the real /tmp
    check test ! -e "$fd/${MARKER#/tmp/}"
done
check test ! -e /tmp/s.kvx
same "$(stat -f -c %T /tmp)" tmpfs
same "$(cd /tmp && ls -A | LC_ALL=C sort | tr '\n' ' ')" \
     ".kvx-isolate ${ARGDIR#/tmp/} ${BUILD#/tmp/} ${CLONE#/tmp/} ${WORK#/tmp/} "
if p=$(command -v shutdown); then
    check cmp -s "$p" "$CLONE/tests/tools/record-system-shutdown"
fi
peer="$KVX_HARNESS_DIR/kvx-peer-host"
if check bash "$peer" start beta 10.78.1.2/24 10.78.1.1/24; then
    same "$(bash "$peer" exec beta cat "$CLONE/tests/own.txt")" own
    same "$(bash "$peer" exec beta cat "$BUILD/artifact")" built
    same "$(bash "$peer" exec beta hostname)" beta
    check bash "$peer" exec beta test ! -e /tmp/.kvx-isolate
fi
exit $bad
EOF
# Run inside, started from /tmp itself: the working directory is the
# private /tmp then.
cat >"$clone/tests/from-tmp.sh" <<'EOF'
#!/bin/bash
[[ $(pwd -P) == /tmp && ! -e ${MARKER#/tmp/} ]] &&
    [[ $(ls -A | LC_ALL=C sort | tr '\n' ' ') == ".kvx-isolate ${CLONE#/tmp/} " ]]
EOF
chmod 755 "$clone/tests/inside.sh" "$clone/tests/from-tmp.sh"

export CLONE=$clone BUILD=$build ARGDIR=$argdir WORK=$work MARKER=$marker
runner="$clone/tests/harness/kvx-isolate"
(cd "$work" && bash "$runner" --bind "$build" -- "$clone/tests/inside.sh" "$argdir/arg.txt")
status=$?
(( status == 0 )) || fail "the script in the copy under /tmp: status $status"
[[ -e $build/written-inside ]] || fail "a write inside did not reach the build tree"
[[ -e $marker ]] || fail "the marker went away"

(cd /tmp && bash "$runner" -- "$clone/tests/from-tmp.sh")
status=$?
(( status == 0 )) || fail "run from /tmp: status $status"

# The real /tmp as a whole is never shown, however it is named.
for p in /tmp "$argdir/.."; do
    out=$(bash "$runner" --bind "$p" -- /bin/true 2>&1)
    status=$?
    (( status == 90 )) || fail "--bind $p: status $status ($out)"
done
echo "a copy under /tmp runs isolated"
