#!/usr/bin/env bash
# The shipped alert utilities kvx.email and kvx.broadcast, run as the monitor
# runs them (the alert text first, then an address or a user), with
# recorders for wall, write, who, sendmail and mail first on PATH inside the
# isolated host: nothing reaches a real terminal or a real mail system.
# Usage: alert_utilities_test.sh <dist directory>
set -uo pipefail
dist=$1
[ "${KVX_ISOLATE:-}" = 1 ] || { echo "run through kvx-isolate" >&2; exit 1; }
work=$(mktemp -d /tmp/kvx-alert-utils-XXXXXX)
bin=$work/bin
empty=$work/empty
mkdir -p "$bin" "$empty"
passed=0 failed=0
check() {  # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then passed=$((passed + 1)); else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
    fi
}

# A recorder writes its arguments, one a line, then its standard input.
for tool in wall write sendmail mail; do
    cat >"$bin/$tool" <<REC
#!/bin/sh
{ echo "== $tool \$#"; for a in "\$@"; do printf '%s\n' "\$a"; done; echo "-- stdin"; cat; } >>"$work/$tool.log"
REC
    chmod 755 "$bin/$tool"
done
printf '#!/bin/sh\necho "alice    pts/7        2024-01-01 10:00"\necho "bob      pts/8        2024-01-01 10:01"\necho "alice    tty2         2024-01-01 10:02"\n' >"$bin/who"
chmod 755 "$bin/who"
run() { PATH="$bin:/usr/bin:/bin" "$@"; }
# shellcheck disable=SC2016 # the text must stay as written
hostile='TESTING: '"'"'power failure'"'"'; touch /tmp/pwned $(touch /tmp/pwned) `id` -n'

# To every user: wall gets the text on standard input, no argument at all.
run "$dist/kvx.broadcast" "$hostile" ALL
check "broadcast ALL exits 0" test $? -eq 0
check "wall recorded the text" test "$(cat "$work/wall.log")" = "$(printf '== wall 0\n-- stdin\n%s' "$hostile")"

# To one user: write to each of the user's terminals, the text on stdin.
run "$dist/kvx.broadcast" "$hostile" alice
check "broadcast alice exits 0" test $? -eq 0
want=$(printf '== write 2\nalice\npts/7\n-- stdin\n%s\n== write 2\nalice\ntty2\n-- stdin\n%s' "$hostile" "$hostile")
check "write reached alice's two terminals only" test "$(cat "$work/write.log")" = "$want"
: >"$work/write.log"
for user in -n '' 'a b' 'x;id'; do
    run "$dist/kvx.broadcast" text "$user" 2>/dev/null
    check "user '$user' refused" test $? -eq 2
done
check "no write for a refused user" test ! -s "$work/write.log"

# E-mail through sendmail: the addresses after "--", the text in the body only.
run "$dist/kvx.email" "$hostile" ops@example.org -oQ/tmp/x "$(printf 'a@b\nBcc: x@y')" 2>"$work/email.err"
check "email exits 0" test $? -eq 0
check "option-like and header-breaking addresses skipped" test "$(grep -c 'not an address' "$work/email.err")" -eq 2
check "sendmail got -i -- and the one good address" \
    test "$(sed -n '1,5p' "$work/sendmail.log")" = "$(printf '== sendmail 3\n-i\n--\nops@example.org\n-- stdin')"
check "the text is the body" grep -qxF -- "$hostile" "$work/sendmail.log"
check "one Subject header" test "$(grep -c '^Subject: Keelvolt alert from ' "$work/sendmail.log")" -eq 1
check "nothing ran from the text" test ! -e /tmp/pwned

# Without sendmail, mail: -s and the subject, the addresses after "--".
rm "$bin/sendmail"
run "$dist/kvx.email" "hello" ops@example.org
check "mail used without sendmail" test "$(sed -n '1,2p;4,5p' "$work/mail.log")" = "$(printf '== mail 4\n-s\n--\nops@example.org')"

# No mail program at all: one line on standard error, status 1.
PATH=$empty "$dist/kvx.email" "hello" ops@example.org 2>"$work/none.err" >/dev/null
status=$?
check "no mail program: status 1" test "$status" -eq 1
check "no mail program: one line" test "$(wc -l <"$work/none.err")" -eq 1
check "no mail program: says so" grep -q 'no sendmail or mail program found' "$work/none.err"
PATH=$empty "$dist/kvx.broadcast" "hello" ALL 2>"$work/nowall.err"
check "no wall: status 1 and one line" test $? -eq 1 -a "$(wc -l <"$work/nowall.err")" -eq 1

rm -rf "$work"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
