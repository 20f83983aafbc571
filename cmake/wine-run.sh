#!/bin/sh
# wine-run.sh WINE64 PROGRAM [ARGUMENT...]: runs one Windows program of the build under Wine.
#
# Wine's server goes away a few seconds after its last program ends, and a program that starts
# in that moment is turned away ("wine client error: recvmsg: Connection reset by peer"). So the
# first program of a build or test run starts a server that stays for a minute after the last
# program instead, and boots the prefix's services with no output of ours: a service started by
# one of our programs would hold that program's output open for as long as the server lives.
# The lock keeps programs started at the same moment from doing this twice.
wine64=$1
shift
wine_dir=$(dirname "$wine64")
(
  flock 9
  # Neither may keep the lock's descriptor, or the lock would last as long as they do.
  if "$wine_dir/wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine64" wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>>"$WINEPREFIX/.server-start.lock"
exec "$wine64" "$@"
