#!/usr/bin/env python3
"""A package server for bench/claimed_length.sh that claims a length it
never holds: every HEAD (and every range's Content-Range) names
CLAIM bytes, and a range request gets zero bytes for the range asked for.

    claimed_length_server.py PORT_FILE CLAIM [LIMIT]

Once LIMIT bytes (default 1 GiB) have been sent, every further range
request is answered 503: the server "stops", as a hostile one would after
the claim has been made, and the download gives up.
Listens on a free port of 127.0.0.1 and writes the port to PORT_FILE.
"""
import http.server
import re
import socketserver
import sys
import threading

CLAIM = int(sys.argv[2])
LIMIT = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 30
SENT = [0]
LOCK = threading.Lock()
BLOCK = b"\0" * 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", str(CLAIM))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

    def do_GET(self):
        match = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        first = int(match.group(1)) if match else 0
        last = int(match.group(2)) if match and match.group(2) else CLAIM - 1
        last = min(last, CLAIM - 1)
        with LOCK:
            stopped = SENT[0] >= LIMIT
            if not stopped:
                SENT[0] += last - first + 1
        if stopped:
            self.send_response(503)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(206)
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, CLAIM))
        self.end_headers()
        left = last - first + 1
        try:
            while left > 0:
                piece = BLOCK[: min(left, len(BLOCK))]
                self.wfile.write(piece)
                left -= len(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
