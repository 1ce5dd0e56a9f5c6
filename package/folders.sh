# Sourced by the installed launcher and by the relay's user service, so that
# both use the same folders of the user's own: the program folder (the
# program and its forum files, nothing else) under the XDG data folder, and
# WorkDir (the console's queue, spools and marks) under the XDG state
# folder, unless UVO names another WorkDir. TEMP and TMP are not used: they
# often name /tmp, which every user of the machine shares.
case ${XDG_DATA_HOME:-} in /*) data=$XDG_DATA_HOME ;; *) data=$HOME/.local/share ;; esac
case ${XDG_STATE_HOME:-} in /*) state=$XDG_STATE_HOME ;; *) state=$HOME/.local/state ;; esac
program_folder=$data/forumwright
UVO=${UVO:-$state/forumwright}
export UVO
mkdir -p "$data" "$state"
mkdir -p -m 700 "$program_folder" "$UVO"
