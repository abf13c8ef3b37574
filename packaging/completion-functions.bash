# What a text value means depends on the command: pacconv's --help calls
# them all TEXT, but extract's output is a folder and pack's and repack's is
# an archive to write. Positionals of type TEXT are archives to read.
_pacconv_text_kind() {
  local command=$1 names=$2
  case "$command:,$names," in
    extract:*,--output,*) echo dir ;;
    pack:*,--output,* | repack:*,--output,*) echo archive-out ;;
    *) echo file ;;
  esac
}

# Appends its arguments to COMPREPLY in byte order.
_pacconv_add_sorted() {
  (($#)) || return 0
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(printf '%s\n' "$@" | LC_ALL=C sort)
}

# Files and folders for CUR, in the order they are offered. Archives are
# .pac files in any letter case; they come first, then folders to look
# into, then (for an archive to read, since the header decides and not the
# name) every other file.
_pacconv_paths() {
  local kind=$1 cur=$2 path
  local -a paths pac=() dirs=() other=()
  mapfile -t paths < <(compgen -f -- "$cur")
  for path in "${paths[@]}"; do
    if [[ -d $path ]]; then
      dirs+=("$path")
    elif [[ ${path,,} == *.pac ]]; then
      pac+=("$path")
    else
      other+=("$path")
    fi
  done
  case $kind in
    dir) pac=() other=() ;;
    archive-out) other=() ;;
    file) dirs+=("${pac[@]}" "${other[@]}") pac=() other=() ;;
  esac
  _pacconv_add_sorted "${pac[@]}"
  _pacconv_add_sorted "${dirs[@]}"
  _pacconv_add_sorted "${other[@]}"
  # Outside of a completion (a script calling the function) compopt fails;
  # the list is the same.
  compopt -o filenames -o nosort 2>/dev/null || true
}

# Completes the value of option NAMES of COMMAND, of kind KIND, for CUR.
_pacconv_value() {
  local command=$1 names=$2 kind=$3 cur=$4
  case $kind in
    choice:*)
      local values=${kind#choice:}
      mapfile -t COMPREPLY < <(compgen -W "${values//,/ }" -- "$cur")
      ;;
    dir) _pacconv_paths dir "$cur" ;;
    # A wildcard matches names inside the archive, not files here.
    number | pattern) ;;
    *) _pacconv_paths "$(_pacconv_text_kind "$command" "$names")" "$cur" ;;
  esac
}

# The NAMES=KIND entry of _pacconv_valued for OPTION, if it takes a value.
_pacconv_valued_entry() {
  local option=$1 entry
  for entry in $_pacconv_valued; do
    [[ ",${entry%%=*}," == *",$option,"* ]] && { echo "$entry"; return 0; }
  done
  return 1
}

_pacconv() {
  local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} option=''
  local command='' word entry i=1 positionals=0 options_end=0
  local _pacconv_opts _pacconv_valued _pacconv_args
  COMPREPLY=()
  _pacconv_spec ''

  # Bash splits "--level=b" into "--level", "=", "b".
  if [[ $cur == = ]]; then
    option=${COMP_WORDS[cword - 1]} cur=''
  elif ((cword >= 2)) && [[ ${COMP_WORDS[cword - 1]} == = ]]; then
    option=${COMP_WORDS[cword - 2]}
  elif ((cword >= 1)) && [[ ${COMP_WORDS[cword - 1]} == -* ]]; then
    option=${COMP_WORDS[cword - 1]}
  fi

  # The command, and how many positionals come before the word completed.
  while ((i < cword)); do
    word=${COMP_WORDS[i]}
    if ((options_end)) || [[ $word != -* ]]; then
      if [[ -z $command ]]; then
        command=$word
        _pacconv_spec "$command" || return 0
      else
        ((++positionals))
      fi
    elif [[ $word == -- ]]; then
      options_end=1
    elif [[ ${COMP_WORDS[i + 1]:-} == = ]]; then
      ((i += 2))
    elif _pacconv_valued_entry "$word" >/dev/null; then
      ((++i))
    fi
    ((++i))
  done

  if [[ -n $option ]] && ! ((options_end)) && entry=$(_pacconv_valued_entry "$option"); then
    _pacconv_value "$command" "${entry%%=*}" "${entry#*=}" "$cur"
    return 0
  fi
  if [[ $cur == -* ]] && ! ((options_end)); then
    mapfile -t COMPREPLY < <(compgen -W "$_pacconv_opts" -- "$cur")
    return 0
  fi
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_pacconv_commands" -- "$cur")
    return 0
  fi

  local -a args
  read -r -a args <<<"$_pacconv_args"
  local kind=''
  if ((positionals < ${#args[@]})); then
    kind=${args[positionals]}
  elif ((${#args[@]})) && [[ ${args[-1]} == *... ]]; then
    kind=${args[-1]}
  fi
  kind=${kind%...}
  case $kind in
    '')
      # Every positional is given: what can still come is an option.
      ((options_end)) || mapfile -t COMPREPLY < <(compgen -W "$_pacconv_opts" -- "$cur")
      ;;
    text) _pacconv_paths archive-in "$cur" ;;
    *) _pacconv_value "$command" '' "$kind" "$cur" ;;
  esac
}

complete -F _pacconv pacconv
