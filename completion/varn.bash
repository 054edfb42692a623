# bash completion for varn                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/varn, where bash-completion
# loads it on the first completion of "varn".

# The serial ports a user is likely to mean: the stable names first.
_varn_ports()
{
    local path ports=()
    for path in /dev/serial/by-id/* /dev/serial/by-path/* \
        /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
        [[ -e $path ]] && ports+=("$path")
    done
    COMPREPLY=($(compgen -W '"${ports[@]}"' -- "$cur"))
    # A path of the user's own: complete it as a file name.
    [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
}

# The input devices, by their stable names; a path of the user's own as a file.
_varn_inputs()
{
    local path inputs=()
    for path in /dev/input/by-id/*event* /dev/input/by-path/*event*; do
        [[ -e $path ]] && inputs+=("$path")
    done
    COMPREPLY=($(compgen -W '"${inputs[@]}"' -- "$cur"))
    [[ $cur == */* && ${#COMPREPLY[@]} -eq 0 ]] && _filedir
}

# SPEED[,PARITY[,DATA[,STOP]]], one field at a time.
_varn_line()
{
    local done=${cur%,*} choices
    case $cur in
        *,*,*,*) choices="1 2" ;;
        *,*,*) choices="5 6 7 8" ;;
        *,*) choices="n e o m s" ;;
        *)
            COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200
                230400 460800 921600' -- "$cur"))
            return
            ;;
    esac
    COMPREPLY=($(compgen -P "$done," -W "$choices" -- "${cur##*,}"))
    compopt -o nospace
}

_varn()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -h | --help | -V | --version)
            return
            ;;
        -p | --port)
            _varn_ports
            return
            ;;
        -l | --line)
            _varn_line
            return
            ;;
        --log | --control)
            _filedir
            return
            ;;
        --keys-from)
            _varn_inputs
            return
            ;;
        --key-map)
            # ACTION=KEY pairs: the actions; the key names are the kernel's.
            COMPREPLY=($(compgen -P "${cur%,*}${cur:+,}" -W 'next= prev= first= blank=' \
                -- "${cur##*,}"))
            [[ $cur == *,* ]] || COMPREPLY=($(compgen -W 'next= prev= first= blank=' -- "$cur"))
            # Readline breaks words at '=': a reply stands for what follows
            # the last one.
            if [[ $COMP_WORDBREAKS == *=* && $cur == *=* ]]; then
                COMPREPLY=("${COMPREPLY[@]#"${cur%"${cur##*=}"}"}")
            fi
            compopt -o nospace
            return
            ;;
        --profile)
            # The built-in profiles, then profile files.
            COMPREPLY=($(compgen -W 'classic alpha alpha-ack am03127 am03127-ack ibis cr lf crlf' -- "$cur"))
            _filedir
            return
            ;;
        --address)
            return
            ;;
        --line-ends)
            COMPREPLY=($(compgen -W 'cr any' -- "$cur"))
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --port --line --list-ports --log --log-replies
            --reconnect --control --profile --address --list-profiles --dry-run --line-ends
            --keys-from --key-map --grab --list-inputs' -- "$cur"))
    fi
} && complete -F _varn varn

# ex: filetype=sh
