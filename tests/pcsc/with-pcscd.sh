#!/bin/sh
# Runs a command next to a private pcscd, in a mount namespace of its own, so that neither the
# daemon nor its clients ever meet a pcscd of the system.
#
#   with-pcscd.sh [--config DIR] [--] COMMAND [ARG...]
#
# pcscd always binds /run/pcscd/pcscd.comm; here a private folder stands for /run/pcscd inside
# the namespace. With --config, pcscd is started on that folder of reader.conf files before
# COMMAND and stopped (by its PID) after it. Without --config, COMMAND may start pcscd itself
# (tests/pcsc/test_readers.h does). COMMAND sees:
#   PCSCLITE_CSOCK_NAME   the private daemon's socket, for pcsc-lite clients
#   VESK_PCSC_RUN_DIR     the private folder that stands for /run/pcscd
#   VESK_PCSCD            the pcscd program
# Exit status: COMMAND's; 77 when no private namespace can be made (a skipped test); 1 when
# pcscd does not start. A test list request (--gtest_list_tests) runs COMMAND directly.
set -u

config=
while [ $# -gt 0 ]; do
    case "$1" in
    --config)
        [ $# -ge 2 ] || { echo "with-pcscd: --config needs a folder" >&2; exit 2; }
        config=$2
        shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: with-pcscd.sh [--config DIR] [--] COMMAND [ARG...]" >&2; exit 2; }
if [ -n "$config" ] && [ ! -d "$config" ]; then
    echo "with-pcscd: no such config folder: $config" >&2
    exit 2
fi

for a in "$@"; do
    [ "$a" = "--gtest_list_tests" ] && exec "$@"
done

if [ "${VESK_PCSC_NAMESPACE_STAGE:-}" != inside ]; then
    pcscd_bin=
    if command -v pcscd >/dev/null 2>&1; then
        pcscd_bin=$(command -v pcscd)
    else
        for p in /usr/sbin/pcscd /usr/local/sbin/pcscd /sbin/pcscd; do
            [ -x "$p" ] && { pcscd_bin=$p; break; }
        done
    fi
    if [ -z "$pcscd_bin" ]; then
        echo "with-pcscd: skipped: pcscd is not installed (scripts/setup-deps.sh installs it)" >&2
        exit 77
    fi
    if ! command -v unshare >/dev/null 2>&1; then
        echo "with-pcscd: skipped: unshare is not installed" >&2
        exit 77
    fi
    if [ "$(id -u)" -eq 0 ]; then
        userns=
    elif unshare -r -m --propagation private true 2>/dev/null; then
        userns=-r  # a user namespace of our own, where a normal user may mount
    else
        echo "with-pcscd: skipped: no private mount namespace for a normal user (user namespaces" \
             "are disabled here); run as root" >&2
        exit 77
    fi
    case "$0" in /*) self=$0 ;; *) self=$(pwd)/$0 ;; esac
    export VESK_PCSC_NAMESPACE_STAGE=inside VESK_PCSCD="$pcscd_bin"
    if [ -n "$config" ]; then
        exec unshare $userns -m --propagation private /bin/sh "$self" --config "$config" -- "$@"
    fi
    exec unshare $userns -m --propagation private /bin/sh "$self" -- "$@"
fi

# Inside the private namespace from here on.
unset VESK_PCSC_NAMESPACE_STAGE
priv=$(mktemp -d -t vesk-pcscd.XXXXXX) || exit 1
mkdir "$priv/run" || exit 1
pid=

cleanup() {
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    # A daemon COMMAND started and left behind: only one of this namespace, named in our pid file.
    if [ -f "$priv/run/pcscd.pid" ]; then
        left=$(cat "$priv/run/pcscd.pid" 2>/dev/null)
        case "$left" in
        ''|*[!0-9]*) ;;
        *)
            if [ "$(readlink "/proc/$left/ns/mnt" 2>/dev/null)" = "$(readlink /proc/$$/ns/mnt)" ] &&
               [ "$(cat "/proc/$left/comm" 2>/dev/null)" = pcscd ]; then
                kill -TERM "$left" 2>/dev/null
            fi ;;
        esac
    fi
    umount /run/pcscd 2>/dev/null
    rm -rf "$priv"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

if [ -d /run/pcscd ]; then
    mount --bind "$priv/run" /run/pcscd || { echo "with-pcscd: cannot bind /run/pcscd" >&2; exit 1; }
else
    # No /run/pcscd to mount over, and none is made on the host: the namespace gets a /run of
    # its own that shows every entry of the host's /run again, plus a private pcscd folder.
    cd /run || exit 1
    mount -t tmpfs -o mode=0755 vesk-run /run || { echo "with-pcscd: cannot mount /run" >&2; exit 1; }
    for e in * .[!.]*; do
        [ -e "$e" ] || [ -L "$e" ] || continue
        if [ -L "$e" ]; then
            cp -P "$e" "/run/$e"
        elif [ -d "$e" ]; then
            mkdir -p "/run/$e" && mount --rbind "$e" "/run/$e"
        else
            : >"/run/$e" && mount --bind "$e" "/run/$e"
        fi 2>/dev/null || echo "with-pcscd: note: /run/$e is not visible inside" >&2
    done
    cd / || exit 1
    mkdir /run/pcscd && mount --bind "$priv/run" /run/pcscd ||
        { echo "with-pcscd: cannot make /run/pcscd" >&2; exit 1; }
fi

export PCSCLITE_CSOCK_NAME="$priv/run/pcscd.comm" VESK_PCSC_RUN_DIR="$priv/run"

if [ -n "$config" ]; then
    # The daemon ends with this script even when the script is killed outright.
    deathsig=
    if setpriv --help 2>/dev/null | grep -q -- --pdeathsig; then
        deathsig="setpriv --pdeathsig TERM --"
    fi
    $deathsig "$VESK_PCSCD" --foreground --config "$config" >"$priv/pcscd.log" 2>&1 </dev/null &
    pid=$!
    tries=0
    while [ ! -S "$priv/run/pcscd.comm" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 1000 ]; then
            echo "with-pcscd: pcscd did not start; its output:" >&2
            cat "$priv/pcscd.log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.01
    done
fi

"$@"
rc=$?
exit $rc
