# Reads the administrator's guide's shell blocks for the tests that run
# them (tests/admin_guide_test.sh in a sandbox, tests/machines/ on booted
# machines). Sourced; the test defines:
#   run_block PLACE TEXT   runs a block on one place it names;
#   check_delivery         after a section whose blocks started the relays;
#   end_section PROSE      after each section, with its text outside blocks
#                          (optional);
#   fail MESSAGE           ends the test.

# The places a block's first line names ("# On office-1 and office-2, as
# root:"): host names, or "admin" for your own machine, in order.
places_of() {
    local line=${1#\# On }
    line=${line%%:*}
    line=${line%%, as *}
    line=${line%%, in *}
    line=${line//, / and }
    line=${line//your own machine/admin}
    echo "${line// and / }"
}

# run_guide FILE: runs every block of FILE where it says, in order; sets
# `blocks` to how many ran.
run_guide() {
    blocks=0
    local line section= prose= text= first place relays_started= in_block=
    end_of_section() {
        [[ -n $relays_started ]] && check_delivery
        if declare -F end_section >/dev/null; then end_section "$prose"; fi
        relays_started=
        prose=
    }
    while IFS= read -r line; do
        if [[ -z $in_block && $line == '## '* ]]; then
            end_of_section
            section=$line
        elif [[ -z $in_block && $line == '```sh' ]]; then
            in_block=yes
            text=
        elif [[ -n $in_block && $line == '```' ]]; then
            in_block=
            first=$(head -n 1 <<<"$text")
            [[ $first == '# On '* ]] || fail "a block in \"$section\" does not say where it runs: $first"
            for place in $(places_of "$first"); do run_block "$place" "$text"; done
            [[ $text == *'systemctl --user'* ]] && relays_started=yes
            blocks=$((blocks + 1))
        elif [[ -n $in_block ]]; then
            text+=$line$'\n'
        else
            prose+=$line$'\n'
        fi
    done <"$1"
    end_of_section
}
