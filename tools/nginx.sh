#!/usr/bin/env bash
# Runs nginx in the foreground as a process of its caller (a test, the demo, a benchmark),
# serving a folder on 127.0.0.1. Its configuration, logs, pid file and temporary folders live
# in DIR, so nothing needs root and nothing touches /etc or the system's nginx service. The
# script becomes nginx (exec), so its process id is the master's: TERM stops it.
#   nginx.sh DIR ROOT HTTP_PORT [--https PORT CERT KEY] [--limit-rate RATE]
# --limit-rate slows every response (the demo, so the progress can be watched: 512k).
# DIR/nginx.pid appears once it listens; DIR/access.log gets one line per request: the request
# line, the status and the body bytes.
set -euo pipefail

dir=$1 root=$2 http_port=$3
shift 3
https_port="" cert="" key="" limit_rate=""
while [ $# -gt 0 ]; do
    case "$1" in
    --https) https_port=$2 cert=$3 key=$4; shift 4 ;;
    --limit-rate) limit_rate=$2; shift 2 ;;
    *) echo "nginx.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

mkdir -p "$dir/temp"
# Run by root (CI), the workers would otherwise switch to "nobody" and could not read a build
# folder; run by anyone else, nginx keeps the caller's user and the line would only warn.
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root $(id -gn);"; fi
tls=""
if [ -n "$https_port" ]; then
    tls="listen 127.0.0.1:$https_port ssl;
        ssl_certificate \"$cert\";
        ssl_certificate_key \"$key\";"
fi
rate=""
if [ -n "$limit_rate" ]; then rate="limit_rate $limit_rate;"; fi

cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 1;
$user_line
pid "$dir/nginx.pid";
error_log "$dir/error.log" notice;
events { worker_connections 256; }
http {
    types { application/xml xml; text/plain txt; }
    default_type application/octet-stream;
    log_format updates '\$request \$status \$body_bytes_sent';
    access_log "$dir/access.log" updates;
    client_body_temp_path "$dir/temp/body";
    proxy_temp_path "$dir/temp/proxy";
    fastcgi_temp_path "$dir/temp/fastcgi";
    uwsgi_temp_path "$dir/temp/uwsgi";
    scgi_temp_path "$dir/temp/scgi";
    sendfile on;
    $rate
    server {
        listen 127.0.0.1:$http_port;
        $tls
        server_name localhost;
        root "$root";

        # The publishers' rules (README, "Serving updates with nginx").
        location = /QOVA/Info.xml {
            add_header Cache-Control "no-cache" always;
        }
        location ~ ^/QOVA/[a-z][a-z0-9-]*/Info\\.xml\$ {
            add_header Cache-Control "no-cache" always;
        }
        location /QOVA/objects/ {
            add_header Cache-Control "public, max-age=31536000, immutable" always;
        }
    }
}
CONF

# -e: the log for what goes wrong before the configuration is read (instead of the system's).
exec nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null
