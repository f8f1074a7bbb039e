#!/usr/bin/env bash
# Runs tinyproxy in the foreground as a process of its caller (a test), an HTTP proxy on
# 127.0.0.1 that also tunnels (CONNECT). Its configuration and log live in DIR, so nothing
# needs root and nothing touches /etc or the system's tinyproxy service. The script becomes
# tinyproxy (exec), so its process id is the proxy's: TERM stops it.
#   tinyproxy.sh DIR PORT
# DIR/tinyproxy.pid appears once it listens.
# DIR/tinyproxy.log gets a "Request (file descriptor N): GET http://... HTTP/1.1" line, or
# "CONNECT host:port HTTP/1.1" for a tunnel, for every request it passes on.
set -euo pipefail

dir=$1 port=$2
mkdir -p "$dir"
# Run by root (CI) without a user it would warn; it keeps root's rights either way.
user_lines=""
if [ "$(id -u)" -eq 0 ]; then user_lines="User root
Group $(id -gn)"; fi

# No ConnectPort line: tunnels to every port (the test servers' ports are ephemeral).
cat > "$dir/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Allow 127.0.0.1
Timeout 60
MaxClients 20
LogFile "$dir/tinyproxy.log"
PidFile "$dir/tinyproxy.pid"
LogLevel Connect
$user_lines
CONF

exec tinyproxy -d -c "$dir/tinyproxy.conf" </dev/null
