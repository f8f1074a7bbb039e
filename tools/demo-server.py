#!/usr/bin/env python3
"""The demo's update server: serves a folder over HTTP on 127.0.0.1, slowly enough that the
update window can be watched (a pause after every 16 KiB), and logs each request line."""
import argparse
import functools
import http.server
import os
import sys
import time


class SlowHandler(http.server.SimpleHTTPRequestHandler):
    pause = 0.0

    def copyfile(self, source, outputfile):
        while True:
            piece = source.read(16384)
            if not piece:
                break
            outputfile.write(piece)
            time.sleep(self.pause)

    def log_message(self, fmt, *args):
        sys.stderr.write("server: " + (fmt % args) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--pause", type=float, default=0.01)
    args = parser.parse_args()
    SlowHandler.pause = args.pause
    handler = functools.partial(SlowHandler, directory=args.folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".part", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
