#!/bin/bash
# The two builds side by side: the native program and the Windows one under Wine each run on the same
# generated hosts files, as a dry run with -n and as a real run with -v, in the same private namespace. Both
# must end with the same status, say the same (line ends aside) and leave the same bytes.
#
#   differential.sh <program> <wine-run.sh> <program.exe> <wine prefix>
#
# Needs what run.sh needs (see namespace.sh). DIFFERENTIAL_FILES and DIFFERENTIAL_LINES set how many files
# of how many lines; DIFFERENTIAL_SEED picks other ones.
set -u

# shellcheck source=tests/e2e/namespace.sh
. "$(dirname "$0")/namespace.sh"
if [ "$#" != 4 ]; then
    echo "usage: $0 <program> <wine-run.sh> <program.exe> <wine prefix>" >&2
    exit 2
fi
enter_namespace "$@"

FILES=${DIFFERENTIAL_FILES:-40}
LINES=${DIFFERENTIAL_LINES:-40}
SEED=${DIFFERENTIAL_SEED:-17}

start_name_servers \
    --host-record=a.test,192.0.2.10 \
    --host-record=b.test,198.51.100.20 \
    --host-record=dual.test,203.0.113.77,2001:db8::77 \
    --host-record=v6only.test,fd00::66 \
    --host-record=zeros.test,2001:db8:0:0:1:0:0:1 \
    --host-record=full.test,2001:DB8:AAAA:BBBB:CCCC:DDDD:EEEE:1 \
    --host-record=mapped.test,::ffff:192.0.2.200
choose_program native "$1"
NATIVE=("${RUN[@]}")
choose_program wine "$2" "$3" "$4"
WINDOWS=("${RUN[@]}")

# Marked and plain lines of both families, from the pieces below; no candidate needs a slow server, so the
# files take no time to look up. Every line ends in CR LF, as the Windows build writes them.
/usr/bin/python3 - "$WORK" "$FILES" "$LINES" "$SEED" <<'EOF'
import random, sys
work, files, lines, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fields = ["10.0.0.1", "192.0.2.1", "::1", "fd00::1", "FD00:0:0::1", "fe80::1%eth0", "fe80::1%1",
          "2001:db8::1", "::ffff:192.0.2.1", "::ffff:01.2.3.4", "::", "fe80::1%", "1.2.3", "fd00::1::2",
          "nonsense", "[fd00::1]"]
candidates = ["a.test", "b.test", "dual.test", "v6only.test", "zeros.test", "full.test", "mapped.test",
              "missing.test", "x.failing.test", "A.TEST", "a.test:445", "192.0.2.44", "192.0.2.44:631",
              "10.1", "fd00::44", "FD00::0:45", "[fd00::46]", "[fd00::47]:8080", "fe80::9%eth0",
              "2001:db8:0:0:1:0:0:1", "[fd00::48", "[fd00::49]x", "::ffff:10.0.0.9", "::ffff:10.0.0.09",
              "255.255.255.255", "4294967295", "@@"]
markers = ["# Wayfindermark: ", "#Wayfindermark:", "\t# note Wayfindermark: "]
separators = [" ", ", ", ",", "\t"]
plain = ["127.0.0.1 localhost", "::1 localhost ip6-localhost", "# a comment", "", "fe80::1%lo0 here",
         "   ", "0.0.0.0 blocked.example"]
rng = random.Random(seed)
for n in range(files):
    out = []
    for i in range(lines):
        if rng.random() < 0.25:
            out.append(rng.choice(plain))
            continue
        names = rng.sample(candidates, rng.randint(0, 3))
        field = rng.choice(fields)
        out.append(f"{field}{rng.choice([' ', chr(9)])}host{i}{rng.choice(['', ' alias'])} "
                   f"{rng.choice(markers)}{rng.choice(separators).join(names)}")
    with open(f"{work}/input-{n}", "wb") as f:
        f.write("".join(line + "\r\n" for line in out).encode())
EOF

# run_both <n> <options...>: each build on its own copy of input n, in a folder of its own, as "-f hosts".
run_both() {
    local n=$1 side
    shift
    for side in native windows; do
        mkdir -p "$WORK/$side"
        cp "$WORK/input-$n" "$WORK/$side/hosts"
    done
    (cd "$WORK/native" && "${NATIVE[@]}" "$@" -f hosts >out 2>err)
    echo $? >"$WORK/native/status"
    (cd "$WORK/windows" && "${WINDOWS[@]}" "$@" -f hosts >out 2>err)
    echo $? >"$WORK/windows/status"
    sed -i 's/\r$//' "$WORK/windows/out" "$WORK/windows/err"
}

FAILED=0
differs() {
    echo "FAIL: input $1 with $2: $3 differs"
    diff "$WORK/native/$4" "$WORK/windows/$4" | head -n 20 | sed 's/^/    /'
    FAILED=$((FAILED + 1))
}

for n in $(seq 0 $((FILES - 1))); do
    for options in -n -v; do
        run_both "$n" "$options"
        cmp -s "$WORK/native/status" "$WORK/windows/status" || differs "$n" "$options" "the status" status
        cmp -s "$WORK/native/out" "$WORK/windows/out" || differs "$n" "$options" "what it says" out
        cmp -s "$WORK/native/err" "$WORK/windows/err" || differs "$n" "$options" "standard error" err
        cmp -s "$WORK/native/hosts" "$WORK/windows/hosts" || differs "$n" "$options" "the file" hosts
    done
    # A run that changed nothing on either side proves nothing about the writing.
    cmp -s "$WORK/input-$n" "$WORK/native/hosts" && echo "    input $n: no line changed"
done
echo "$FILES files of $LINES lines, each run with -n and -v: $FAILED differences"
[ "$FAILED" = 0 ]
