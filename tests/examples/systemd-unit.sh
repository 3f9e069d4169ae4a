#!/bin/bash
# The example systemd unit's command line, expanded as systemd expands it
# (systemd.service(5): "${NAME}" is one argument, whatever it holds, even
# empty; "$NAME" as a word of its own is split at whitespace; variables of
# EnvironmentFile= override those of Environment=), from an env file that sets
# only what the unit needs: the poll tool must take it.
# Usage: systemd-unit.sh SOURCE_DIR CORVALIN_POLL
set -u
root=$1
poll=$2
unit="$root/examples/systemd/corvalin-gateway@.service"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The specifiers of instance "kiln", in the unit's settings.
specifiers() {
    local text=${1//%i/kiln}
    echo "${text//%d/$work/credentials}"
}

declare -A env
# Environment= of the unit, then the env file over it.
while IFS= read -r line; do
    [[ $line =~ ^Environment=([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] \
        && env[${BASH_REMATCH[1]}]=$(specifiers "${BASH_REMATCH[2]}")
done < "$unit"
# The line's settings as the example has them, less the optional topic
# prefix; a broker on loopback, and no TLS files (they are not here).
while IFS= read -r line; do
    [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] || continue
    case ${BASH_REMATCH[1]} in
        MQTT_PREFIX) ;;
        BROKER) env[BROKER]=mqtt://127.0.0.1:1 ;;
        EXTRA_OPTIONS) env[EXTRA_OPTIONS]="--mqtt-every 30 --parity even" ;;
        VARS) env[VARS]=$work/vars.json ;;
        *) env[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]} ;;
    esac
done < "$root/examples/systemd/line.env.example"

# ExecStart, its continued lines joined.
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/\\$//' | tr '\n' ' ')
exec_start=$(specifiers "${exec_start#ExecStart=}")
args=()
for word in $exec_start; do
    if [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
        # shellcheck disable=SC2206
        args+=(${env[${BASH_REMATCH[1]}]:-})
        continue
    fi
    while [[ $word =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
        word=${word/"${BASH_REMATCH[0]}"/${env[${BASH_REMATCH[1]}]:-}}
    done
    args+=("$word")
done
[ ${#args[@]} -gt 1 ] || fail "no ExecStart in $unit"

# The options are the first thing checked (exit 2); the variables file, absent
# here, comes after them (exit 3).
out=$("$poll" "${args[@]:1}" 2>&1)
code=$?
[ $code = 3 ] || fail "exit $code (3 expected: the variables file): $out; command line: ${args[*]:1}"
[[ " ${args[*]} " = *" --mqtt-prefix corvalin/kiln "* ]] \
    || fail "the topic prefix is not the default corvalin/<line>: ${args[*]:1}"
echo "the unit's command line is taken: ${args[*]:1}"
