#!/usr/bin/env bash
# The private folders of one page run in the browser, made before the page and checked after it.
#
#   page_env.sh setup DIR CSPADMIN MODULE [ORIGIN...]
#                                    a fresh key store with the pages' two containers, an
#                                    application-data folder and a runtime folder under DIR, and
#                                    a copy of the plug-in MODULE in DIR/plugin with the list of
#                                    the sites allowed to use it (as "sites" writes it)
#   page_env.sh sites DIR [ORIGIN...]  the list DIR/plugin/allowed-sites: these origins only
#   page_env.sh check DIR EXPECTED   the plug-in log holds exactly the lines of EXPECTED (one bash
#                                    pattern per line, time stamps left out); then DIR goes.
#                                    A run of lines that begin with "~" is matched as a set, in
#                                    any order (literal text): lines that worker threads write
#                                    alongside the main thread.
set -euo pipefail
umask 077

# The list as an installation writes it: the user's own file, writable by nobody else.
write_sites() {
  local list=$1/plugin/allowed-sites
  shift
  rm -f "$list"
  printf '# the sites of this page run\n' > "$list"
  [ $# -eq 0 ] || printf '%s\n' "$@" >> "$list"
  chmod 0644 "$list"
}

case "${1:-}" in
sites)
  write_sites "$2" "${@:3}"
  ;;
setup)
  dir=$2 cspadmin=$3 module=$4
  rm -rf "$dir"
  mkdir -p "$dir/store" "$dir/appdata" "$dir/run" "$dir/plugin"
  cp "$module" "$dir/plugin/"
  write_sites "$dir" "${@:5}"
  export GOSTCSP_STORE="$dir/store"
  # PINs go through standard input, not the process list.
  printf '1234\n' | "$cspadmin" create '\\.\HDIMAGE\pagesigner' --subject "CN=Page Signer" --pin - --tries 10 >/dev/null
  printf '5678\n' | "$cspadmin" create '\\.\HDIMAGE\pagecosigner' --subject "CN=Page Cosigner" --pin - --tries 10 >/dev/null
  ;;
check)
  dir=$2 expected=$3
  shopt -s nullglob
  logs=("$dir"/appdata/vesk/tovu_*.log)
  if [ ${#logs[@]} -ne 1 ]; then
    echo "expected one plug-in log file, found ${#logs[@]}" >&2
    exit 1
  fi
  mapfile -t got < <(sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}//' "${logs[0]}")
  mapfile -t want < "$expected"
  ok=1
  [ ${#got[@]} -eq ${#want[@]} ] || { ok=0; echo "${#got[@]} lines, want ${#want[@]}" >&2; }
  i=0
  while [ $i -lt ${#want[@]} ]; do
    if [[ "${want[$i]}" == "~"* ]]; then
      # The run of unordered lines, compared sorted.
      start=$i
      while [ $i -lt ${#want[@]} ] && [[ "${want[$i]}" == "~"* ]]; do i=$((i + 1)); done
      expected_set=$(for ((k = start; k < i; k++)); do printf '%s\n' "${want[$k]#\~}"; done | LC_ALL=C sort)
      got_set=$(for ((k = start; k < i; k++)); do printf '%s\n' "${got[$k]-}"; done | LC_ALL=C sort)
      [ "$expected_set" == "$got_set" ] || { ok=0; echo "lines $((start + 1))-$i differ as a set" >&2; }
      continue
    fi
    # shellcheck disable=SC2053 # each expected line is a pattern
    [[ "${got[$i]-}" == ${want[$i]} ]] || { ok=0; echo "line $((i + 1)): got '${got[$i]-}', want '${want[$i]}'" >&2; }
    i=$((i + 1))
  done
  if [ $ok -ne 1 ]; then
    echo "--- the plug-in log:" >&2
    cat "${logs[0]}" >&2
    exit 1
  fi
  rm -rf "$dir"
  echo "plug-in log: ${#got[@]} lines as expected"
  ;;
*)
  echo "usage: page_env.sh setup DIR CSPADMIN MODULE [ORIGIN...] | sites DIR [ORIGIN...] | check DIR EXPECTED" >&2
  exit 64
  ;;
esac
