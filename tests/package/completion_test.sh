#!/usr/bin/env bash
# The package's bash completion against the program it completes, as bash-completion loads it:
#
#   tests/package/completion_test.sh COMPLETION_SCRIPT TESSARIN_CLI
#
# Each case is a command line with the cursor at its end and the words Tab must offer.
set -uo pipefail

completion=${1:?the completion script} program=${2:?tessarin-cli}
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck disable=SC1090
source "$completion" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/HX_4.1_build7.package" "$scratch/HY_4.1_build7.package" "$scratch/notes.txt"
cd "$scratch" || exit 1

# The words Tab offers after `line`, sorted, one line.
offered() {
    local line="$program $1"
    COMP_LINE=$line
    COMP_POINT=${#line}
    # The words as bash splits the line, and an empty last one where the line ends in a space.
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tessarin_cli "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

failures=0
check() {
    local line=$1 expected=$2 got
    got=$(offered "$line")
    if [[ $got != "$expected" ]]; then
        printf 'FAIL: "%s" offers "%s", expected "%s"\n' "$line" "$got" "$expected"
        failures=$((failures + 1))
    fi
}

check "" "clock modify search upgrade web"
check "up" "upgrade"
check "clock --s" "--set"
check "--v" "--version"
check "search --f" "--format --from"
check "search --format " "csv json table"
check "search --format j" "json"
check "search --w" "--wait --wide"
check "search --wait " ""
check "upgrade --pa" "--package --parallel --password-file"
check "upgrade --package HX" "HX_4.1_build7.package"
check "upgrade --package=H" "HX_4.1_build7.package HY_4.1_build7.package"
check "upgrade 10.77.1.10 --no-" "--no-verify"
check "modify --dhcp " "off on"
check "modify --password-file no" "notes.txt"
check "web --o" "--open"

((failures == 0)) && echo "completion: every case offers what it should"
exit $((failures > 0))
