#!/usr/bin/env bash
# Registers and unregisters npTovu.dll under Wine with regsvr32 (per user, by DllInstall, from a
# moved folder, from a folder whose name holds a single quote, and per machine through a copy of
# regsvr32 named heat.exe), and reads every key back from Wine's registry after each step.
#   registration.sh WINE_RUN BIN_FOLDER WORK_FOLDER
set -uo pipefail
wine_run=$1
bin=$2
work=$3

failures=0
pass() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }

clsid='{3f7d2e90-4b1c-5a86-9d02-c5e8a1f04b37}'
appid='{B415CD14-B45D-4BCA-B552-B06175C38606}'
libid='{D4A09C62-7E3B-5D10-8F5C-9B1E64A2C07D}'
plugin_id='vesk.example/Tovu'
user_classes='HKEY_CURRENT_USER\Software\Classes'
machine_classes='HKEY_LOCAL_MACHINE\Software\Classes'
ext='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Ext'
mozilla='HKEY_CURRENT_USER\Software\MozillaPlugins'

# A key and everything below it, one line per key ("KEY") and per value ("KEY|NAME|TYPE|DATA"),
# sorted; nothing when the key does not exist.
dump() {
  local out
  out=$("$wine_run" reg query "$1" /s 2>/dev/null) || return 0
  # Wine leaves out the line of the key asked for when that key has no values.
  { echo "$1"; tr -d '\r' <<<"$out"; } | awk '
    /^HKEY_/ { key = $0; print key; next }
    /^    / {
      n = split(substr($0, 5), f, "    ")
      # The unnamed value, under whatever name the locale gives it.
      if (f[1] ~ /^\(.*\)$/) f[1] = "(Default)"
      data = f[3]
      for (i = 4; i <= n; i++) data = data "    " f[i]
      print key "|" f[1] "|" f[2] "|" data
    }' | LC_ALL=C sort -u
}

# Whether the key is there. A failed query is made once more, and what reg said is shown: a key
# that is there must not pass for gone because one start of Wine failed (seen in about one run in
# ten, always in this check).
exists() {
  local said
  said=$("$wine_run" reg query "$1" 2>&1 >/dev/null) && return 0
  echo "    reg query \"$1\" failed: ${said//$'\r'/}; asked again"
  "$wine_run" reg query "$1" >/dev/null 2>&1
}

# What registration must write, key by key, for classes root $1 and module path $2.
expected_class_keys() {
  local r=$1 m=$2 c="$1\\CLSID\\$clsid" t="$1\\MIME\\Database\\Content Type\\application/x-tovu"
  printf '%s\n' \
    "$r\\AppID\\$appid" "$r\\AppID\\$appid|(Default)|REG_SZ|FireBreathWin" \
    "$r\\AppID\\npTovu.dll" "$r\\AppID\\npTovu.dll|AppID|REG_SZ|$appid" \
    "$r\\vesk.Tovu.1" "$r\\vesk.Tovu.1|(Default)|REG_SZ|VESK signature plugin" \
    "$r\\vesk.Tovu.1\\CLSID" "$r\\vesk.Tovu.1\\CLSID|(Default)|REG_SZ|$clsid" \
    "$r\\vesk.Tovu" "$r\\vesk.Tovu|(Default)|REG_SZ|VESK signature plugin" \
    "$r\\vesk.Tovu\\CLSID" "$r\\vesk.Tovu\\CLSID|(Default)|REG_SZ|$clsid" \
    "$r\\vesk.Tovu\\CurVer" "$r\\vesk.Tovu\\CurVer|(Default)|REG_SZ|vesk.Tovu.1" \
    "$c" "$c|(Default)|REG_SZ|VESK signature plugin" "$c|AppID|REG_SZ|$appid" \
    "$c\\ProgID" "$c\\ProgID|(Default)|REG_SZ|vesk.Tovu.1" \
    "$c\\VersionIndependentProgID" "$c\\VersionIndependentProgID|(Default)|REG_SZ|vesk.Tovu" \
    "$c\\Programmable" \
    "$c\\InprocServer32" "$c\\InprocServer32|(Default)|REG_SZ|$m" "$c\\InprocServer32|ThreadingModel|REG_SZ|Apartment" \
    "$c\\Control" \
    "$c\\MiscStatus" "$c\\MiscStatus|(Default)|REG_SZ|0" \
    "$c\\MiscStatus\\1" "$c\\MiscStatus\\1|(Default)|REG_SZ|131473" \
    "$c\\TypeLib" "$c\\TypeLib|(Default)|REG_SZ|$libid" \
    "$c\\Version" "$c\\Version|(Default)|REG_SZ|1" \
    "$t" "$t|(Default)|REG_SZ|VESK signature plugin" "$t|CLSID|REG_SZ|$clsid" "$t|Extension|REG_SZ|"
}

expected_user_keys() {  # module path, then the allowed domains the list beside it names
  local m=$1 s="$ext\\Stats\\$clsid"
  shift
  local domain
  for domain in "$@"; do printf '%s\n' "$s\\iexplore\\AllowedDomains\\$domain"; done
  printf '%s\n' \
    "$ext\\PreApproved\\$clsid" \
    "$s" "$s\\iexplore" "$s\\iexplore|Count|REG_DWORD|0x0" "$s\\iexplore\\AllowedDomains" \
    "$mozilla\\$plugin_id" "$mozilla\\$plugin_id|Path|REG_SZ|$m"
}

# The keys of the scripts below classes root $1 and in HKCU, as the registry holds them.
actual_class_keys() {
  local r=$1
  for key in "AppID\\$appid" "AppID\\npTovu.dll" vesk.Tovu.1 vesk.Tovu "CLSID\\$clsid" \
             "MIME\\Database\\Content Type\\application/x-tovu"; do
    dump "$r\\$key"
  done | LC_ALL=C sort -u
}
actual_user_keys() {
  { dump "$ext\\PreApproved\\$clsid"; dump "$ext\\Stats\\$clsid"; dump "$mozilla\\$plugin_id"; } | LC_ALL=C sort -u
}

same() {  # name expected actual
  if [ "$2" == "$3" ]; then pass "$1"; else
    fail "$1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
  fi
}

# Registered for classes root $1 from module path $2: every key and value of the scripts, the
# type library, and nothing of the class in the other root ($3).
check_registered() {  # root module other what [allowed domain...]
  local root=$1 module=$2 other=$3 what=$4
  shift 4
  same "$what: class keys" "$(expected_class_keys "$root" "$module" | LC_ALL=C sort)" "$(actual_class_keys "$root")"
  same "$what: user keys" "$(expected_user_keys "$module" "$@" | LC_ALL=C sort)" "$(actual_user_keys)"
  local lib
  lib=$(dump "$root\\TypeLib\\$libid")
  if grep -qxF "$root\\TypeLib\\$libid\\1.0|(Default)|REG_SZ|Tovu 1.1 Type Library" <<<"$lib" &&
     grep -qxF "$root\\TypeLib\\$libid\\1.0\\0\\win32|(Default)|REG_SZ|$module" <<<"$lib"; then
    pass "$what: type library $libid 1.0, win32, $module"
  else
    fail "$what: type library"; echo "$lib" | sed 's/^/    /'
  fi
  local left
  left=$(actual_class_keys "$other"; dump "$other\\TypeLib\\$libid")
  same "$what: nothing in $other" "" "$left"
}

check_unregistered() {
  local root=$1 what=$2
  same "$what: the scripts' keys are gone" "" "$(actual_class_keys "$root"; actual_user_keys; dump "$root\\TypeLib\\$libid")"
  local kept=ok
  for key in "$root\\CLSID" "$root\\AppID" "$root\\MIME\\Database\\Content Type" "$ext\\PreApproved" "$ext\\Stats" "$mozilla"; do
    exists "$key" || { kept=; echo "    NoRemove key gone: $key"; }
  done
  [ -n "$kept" ] && pass "$what: NoRemove keys kept" || fail "$what: NoRemove keys kept"
}

# regsvr32 (or another host) run in FOLDER on npTovu.dll there; expects exit code 0.
run_host() {  # name folder host arguments...
  local what=$1 folder=$2
  shift 2
  if (cd "$folder" && "$wine_run" "$@" npTovu.dll); then pass "$what"; else fail "$what (exit $?)"; fi
}

windows_path() { "$wine_run" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

copy_module() {  # folder: a copy of the module and the DLLs it needs
  rm -rf "$1"
  mkdir -p "$1"
  cp "$bin"/*.dll "$1"/
}

rm -rf "$work"
mkdir -p "$work"
copy_module "$work/first"
copy_module "$work/moved"
copy_module "$work/q'dir"
first=$(windows_path "$work/first")\\npTovu.dll
moved=$(windows_path "$work/moved")\\npTovu.dll
quoted=$(windows_path "$work/q'dir")\\npTovu.dll

# Per user: regsvr32 as it is.
run_host "regsvr32 /s" "$work/first" regsvr32 /s
check_registered "$user_classes" "$first" "$machine_classes" "per user"
run_host "regsvr32 /s /u" "$work/first" regsvr32 /s /u
check_unregistered "$user_classes" "per user"
# Unregistering again: the type library is not registered any more, which fails; the kit's
# fallback (the class script alone) answers instead.
run_host "regsvr32 /s /u once more" "$work/first" regsvr32 /s /u
check_unregistered "$user_classes" "per user, twice"

run_host "regsvr32 /s /i:user /n" "$work/first" regsvr32 /s /i:user /n
check_registered "$user_classes" "$first" "$machine_classes" "DllInstall user"
run_host "regsvr32 /s /u /i:user /n" "$work/first" regsvr32 /s /u /i:user /n
check_unregistered "$user_classes" "DllInstall user"

# Registering again: ForceRemove keys are written afresh (stale subkeys go), with the new path.
run_host "regsvr32 /s" "$work/first" regsvr32 /s
"$wine_run" reg add "$user_classes\\CLSID\\$clsid\\Stale" /f >/dev/null 2>&1
"$wine_run" reg add "$mozilla\\$plugin_id\\Stale" /f >/dev/null 2>&1
"$wine_run" reg add "$ext\\Stats\\$clsid\\iexplore\\AllowedDomains\\stale.example" /f >/dev/null 2>&1
run_host "regsvr32 /s from the moved folder" "$work/moved" regsvr32 /s
check_registered "$user_classes" "$moved" "$machine_classes" "moved module"
run_host "regsvr32 /s /u from the moved folder" "$work/moved" regsvr32 /s /u
check_unregistered "$user_classes" "moved module"

# A list of allowed sites beside the module: one key per https site, as written; local
# development, file:// and malformed lines give none.
copy_module "$work/listed"
printf '%s\r\n' '# the sites of this installation' 'https://Sign.Example.org' 'https://sign.example.org:8443' \
  'https://*.bank.example' 'http://localhost:8080' 'file://' 'https://bad host' > "$work/listed/allowed-sites"
listed=$(windows_path "$work/listed")\\npTovu.dll
run_host "regsvr32 /s with a list of sites" "$work/listed" regsvr32 /s
check_registered "$user_classes" "$listed" "$machine_classes" "list of sites" "sign.example.org" "*.bank.example"
run_host "regsvr32 /s /u with a list of sites" "$work/listed" regsvr32 /s /u
check_unregistered "$user_classes" "list of sites"

run_host "regsvr32 /s in a folder with a quote" "$work/q'dir" regsvr32 /s
check_registered "$user_classes" "$quoted" "$machine_classes" "quote in the path"
run_host "regsvr32 /s /u in a folder with a quote" "$work/q'dir" regsvr32 /s /u
check_unregistered "$user_classes" "quote in the path"

# Per machine: the same registration asked for by a program named heat.exe.
system32=$("$wine_run" cmd /c 'echo %SystemRoot%\system32' 2>/dev/null | tr -d '\r')
cp "$("$wine_run" winepath -u "$system32\\regsvr32.exe" 2>/dev/null | tr -d '\r')" "$work/first/heat.exe"
run_host "heat.exe /s" "$work/first" ./heat.exe /s
check_registered "$machine_classes" "$first" "$user_classes" "per machine"
run_host "heat.exe /s /u" "$work/first" ./heat.exe /s /u
check_unregistered "$machine_classes" "per machine"

echo "$failures failed"
[ "$failures" -eq 0 ]
