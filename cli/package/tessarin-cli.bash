# bash completion for tessarin-cli.
#
# The commands, their options and the values an option takes are read from the program's own
# help, so that they never disagree with it: a value named FILE completes file names, a value
# named a|b|c completes those words, any other value (SECONDS, an address) nothing.

_tessarin_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    # The command is the first word that is no option: the program's own options take no value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    local help
    help=$("${words[0]}" ${command:+"$command"} --help 2>/dev/null) || return

    if [[ -z $command ]]; then
        local commands
        commands=$(sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help")
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --help-all --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # The value of the option before the cursor, named as the help names it.
    if [[ $prev =~ ^--[a-z-]+$ ]]; then
        local value
        value=$(sed -n "s/^  $prev \([^ :=]*\).*/\1/p" <<<"$help")
        case $value in
        "") ;;
        FILE)
            _filedir
            return
            ;;
        *\|*)
            COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur"))
            return
            ;;
        *) return ;;
        esac
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(sed -n 's/^  \(-h,\)\?\(--[a-z-]*\).*/\2/p' <<<"$help")" \
            -- "$cur"))
    fi
} &&
    complete -F _tessarin_cli tessarin-cli
