#!/usr/bin/env python3
"""A local update server for bench/hostile/run, honest or hostile by path prefix.

Usage: server.py ROOT [--rate BYTES_PER_SECOND]   (prints its port, then serves until killed)

  /files/NAME     ROOT/NAME with byte ranges
  /slow/NAME      the same, each answer sent at --rate bytes per second
  /endless/...    200 without a length and a body that never ends
  /huge/...       a length of 2^62 bytes (206 with a Content-Range for a range) and a body that
                  never ends
  /bugreport/BugReport.php  the report configuration, naming /upload
  /upload         takes a POST

It binds 127.0.0.1 only, so nothing outside this machine can reach it or be reached.
"""
import argparse
import os
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

HUGE = 4611686018427387904
CHUNK = 1 << 20
ZEROS = bytes(CHUNK)


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: one answer per connection, so a body without a length ends when the socket does.
    protocol_version = "HTTP/1.0"
    root = ""
    rate = 0

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    def do_GET(self):
        path = unquote(urlsplit(self.path).path)
        try:
            if path == "/bugreport/BugReport.php":
                port = self.server.server_address[1]
                self.send_body(b'{"version":2,"server_url":"http://127.0.0.1:%d/upload"}' % port)
            elif path.startswith("/endless/"):
                self.send_response(200)
                self.end_headers()
                self.send_forever()
            elif path.startswith("/huge/"):
                self.send_huge()
            elif path.startswith("/files/"):
                self.send_file(path[len("/files/"):], 0)
            elif path.startswith("/slow/"):
                self.send_file(path[len("/slow/"):], self.rate)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the installer gave up on the body, which is what a probe or a refusal does

    def do_POST(self):
        if urlsplit(self.path).path != "/upload":
            self.send_error(404)
            return
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            got = self.rfile.read(min(left, CHUNK))
            if not got:
                break
            left -= len(got)
        self.send_body(b"ok")

    def send_body(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_forever(self):
        while True:
            self.wfile.write(ZEROS)

    def requested_range(self, size):
        """(first, last) of the Range header, None without one, or False when unsatisfiable."""
        header = self.headers.get("Range")
        if header is None:
            return None
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip())
        if not m or m.group(1) == m.group(2) == "":
            return False
        if m.group(1) == "":  # the last N bytes
            first, last = max(0, size - int(m.group(2))), size - 1
        else:
            first = int(m.group(1))
            last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
        return (first, last) if first <= last else False

    def send_huge(self):
        wanted = self.requested_range(HUGE)
        if wanted:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (wanted[0], wanted[1], HUGE))
            self.send_header("Content-Length", str(wanted[1] - wanted[0] + 1))
        else:
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE))
        self.end_headers()
        self.send_forever()

    def send_file(self, name, rate):
        parts = name.split("/")
        if not name or any(p in ("", ".", "..") for p in parts):
            self.send_error(404)
            return
        path = os.path.join(self.root, *parts)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        wanted = self.requested_range(size)
        if wanted is False:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, last = wanted or (0, size - 1)
        self.send_response(206 if wanted else 200)
        if wanted:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        # Small pieces when throttled, so the pace is even rather than one burst a second.
        piece = max(1, rate // 20) if rate else CHUNK
        start = time.monotonic()
        sent = 0
        with open(path, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                data = f.read(min(piece, left))
                if not data:
                    break
                self.wfile.write(data)
                left -= len(data)
                sent += len(data)
                if rate:
                    ahead = sent / rate - (time.monotonic() - start)
                    if ahead > 0:
                        time.sleep(ahead)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--rate", type=int, default=400 * 1024)
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    Handler.rate = args.rate
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
