#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says (clang-format
# of Debian 12, as scripts/bootstrap.sh installs it). Lists the files that are
# not, with the command that formats them, and fails if there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" > /dev/null || { echo "format: $format not found (scripts/bootstrap.sh installs it)" >&2; exit 1; }

files=$(git ls-files -- '*.cpp' '*.h' driver/Corvalin 2>/dev/null \
        || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
# One clang-format run per batch of files; each file that is not formatted
# shows up in its messages. Any other failure of clang-format fails too.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\n' $files | xargs -P "$(nproc)" -n 25 "$format" --style=file --dry-run --Werror > "$out" 2>&1 || status=$?
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$out" | sort -u)
if [ $status -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
    cat "$out"
    echo "format: clang-format failed" >&2
    exit 1
fi
if [ ${#bad[@]} -ne 0 ]; then
    printf 'format: not formatted: %s\n' "${bad[@]}"
    echo "format: run  $format -i --style=file ${bad[*]}"
    exit 1
fi
echo "format: $(wc -w <<<"$files") files formatted as .clang-format says"
