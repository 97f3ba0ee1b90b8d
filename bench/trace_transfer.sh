#!/usr/bin/env bash
# Traces the system calls the product makes for one bus transfer, with nothing preloaded: in a
# private mount namespace, a regular file stands in for the bus device in a private /dev, and
# strace makes the slave select succeed on it.
#
#   bench/trace_transfer.sh TRACE PROGRAM      strace's output goes to TRACE
set -euo pipefail

[ $# -eq 2 ] || { echo " usage: trace_transfer.sh TRACE PROGRAM" >&2; exit 2; }

# The /dev mounted below must be a private one: the script starts itself again in a mount
# namespace of its own (inside a user namespace for others than root).
if [ -z "${VV_IN_NAMESPACE:-}" ]; then
  unshare_opts=(-m)
  if [ "$(id -u)" -ne 0 ]; then
    unshare_opts=(-r -m)
  fi
  exec env VV_IN_NAMESPACE=1 unshare "${unshare_opts[@]}" --propagation private "$0" "$@"
fi
unset VV_IN_NAMESPACE

trace=$1
program=$2
mount -t tmpfs tmpfs /dev
: >/dev/i2c-1
# A user namespace may not make device nodes; the redirection then leaves a plain file, which
# serves the same.
mknod -m 666 /dev/null c 1 3 2>/dev/null || true
exec strace -f -xx -o "$trace" -e trace=open,openat,ioctl,write,close -e inject=ioctl:retval=0 "$program"
