#!/usr/bin/env bash
# The bash completion of varn, run inside a virtual-port namespace whose /dev
# holds a USB adapter and its stable name:
#   vport --bind /dev/ttyUSB3 --bind /dev/serial/by-id/usb-Test_Device-if00 -- \
#     bash varn_completion_test.sh COMPLETION_SCRIPT
# Exits 77 (skipped) without bash-completion.
set -u
bash_completion=/usr/share/bash-completion/bash_completion
[[ -r $bash_completion ]] || { echo "bash-completion is not installed"; exit 77; }
source "$bash_completion"
source "$1"
# Outside a real completion compopt fails; what it would set is not checked.
compopt() { :; }

cd "$(mktemp -d)" || exit 1
touch sent.log second.log

failures=0
# expect "WORDS..." "REPLIES..."; the cursor is at the end of the last word.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _varn varn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1': got '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

# expect_line "LINE" "RESULT": the line once its one reply is in, as
# readline puts it: there '=' breaks words too (COMP_WORDBREAKS), and the
# reply takes the place of the last word alone.
expect_line() {
    read -r -a COMP_WORDS <<<"${1//=/ = }"
    [[ $1 == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _varn varn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got="${#COMPREPLY[@]} replies"
    ((${#COMPREPLY[@]} == 1)) && got=${1%"${COMP_WORDS[COMP_CWORD]}"}${COMPREPLY[0]}
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1': got '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

expect "varn --" "--address --control --dry-run --grab --help --key-map --keys-from --line --line-ends --list-inputs --list-ports --list-profiles --log --log-replies --port --profile --reconnect --version"
expect "varn --li" "--line --line-ends --list-inputs --list-ports --list-profiles"
expect "varn --line-ends " "any cr"
expect "varn --keys-from /tmp/nothing-here" ""
expect "varn --key-map " "blank= first= next= prev="
expect "varn --profile a" "alpha alpha-ack am03127 am03127-ack"
expect "varn --profile se" "second.log sent.log"
expect "varn --address " ""
expect "varn -p " "/dev/serial/by-id/usb-Test_Device-if00 /dev/ttyUSB3"
expect "varn --port /dev/ttyU" "/dev/ttyUSB3"
expect "varn --port=" "/dev/serial/by-id/usb-Test_Device-if00 /dev/ttyUSB3"
expect_line "varn --key-map next=KEY_F15,p" "varn --key-map next=KEY_F15,prev="
expect_line "varn --key-map next=KEY_F15,prev=KEY_F14,b" "varn --key-map next=KEY_F15,prev=KEY_F14,blank="
expect "varn --line 96" "9600"
expect "varn -l 115" "115200"
expect "varn --line 2400," "2400,e 2400,m 2400,n 2400,o 2400,s"
expect "varn --line 2400,e," "2400,e,5 2400,e,6 2400,e,7 2400,e,8"
expect "varn --line 2400,e,7," "2400,e,7,1 2400,e,7,2"
expect "varn --log se" "second.log sent.log"
expect "varn --control se" "second.log sent.log"
expect "varn --help " ""
expect "varn --list-ports --p" "--port --profile"

((failures == 0)) && echo "all completions as expected"
exit $((failures != 0))
