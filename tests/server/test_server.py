#!/usr/bin/env python3
"""Local HTTP server for the tests: serves the files of one folder and fails on demand.

Usage: test_server.py <folder> [--tls | --cert <pem> --key <pem>] [--port <n>]
Binds 127.0.0.1 on a free port (or the given one, as the demo catalogue's server) and prints "PORT <n>" on stdout. With --tls it speaks HTTPS with a fresh
self-signed certificate for 127.0.0.1 (made with openssl), which no client should trust; with --cert and
--key it speaks HTTPS with that certificate (tests/server/make-test-certs.sh makes the tests' ones).

Generated content:
  /gen/<n>            n bytes of the pattern byte(i) = (i * 7) % 251
Faults, chosen by query parameters on any path (several may be combined):
  status=<code>       answer with that status and a short text body
  redirect=<address>  answer 302 (or redirect_status=<code>) with Location: <address>, used verbatim,
                      so upper-case schemes such as "HTTP://127.0.0.1:port/x" can be given
  chain=<n>           redirect n times to the same path (chain=n-1, other parameters kept), then serve
  slow=<bytes/s>      send the body at that rate
  stall=<bytes>       send that many bytes of the body, then stop sending (the connection stays open
                      until the client gives up or stall_seconds, default 120, pass, and is then
                      closed; the answer says "Connection: close", so it is never reused)
  cut=<bytes>         announce the full length but send only that many bytes, then close
Range requests ("Range: bytes=a-b", "bytes=a-", "bytes=-n") are answered with 206 and Content-Range.

Validators and the download engine's faults (see the download-engine section below). Every answer
with content carries an ETag and a Last-Modified, and a ranged request whose If-Range no longer
matches gets the whole file. Counters are kept per "key" query parameter (default: the path):
  novalidators=1      send no ETag and no Last-Modified
  change=<bytes>      once that many body bytes of the key were sent, the content changes (another
                      pattern, ETag and date); newsize=<n> gives the new content another size
  noranges=1          ignore Range headers (answer 200 with the whole body)
  range416=1          answer 416 to every range that starts after byte 0
  rangeshift=<k>      answer a range k bytes later than asked for (with a true Content-Range)
  lengthdelta=<d>     announce a Content-Length d bytes off the body's true length, then close
  absurdlength=1      announce a Content-Length of 2 TiB, send the body, then close
  absurdtotal=1       ranged answers name a total of 2 TiB in Content-Range
  noetag=1            send Last-Modified only; weaketag=1 a weak ETag besides it
  noifrange=1         ignore If-Range (send the range asked for even when the file changed)
  cutevery=<k>        every k-th request of the key sends half its body, then closes
  stallevery=<k>      every k-th request of the key sends half its body, then stalls (stall_seconds)
  chunked=1           send the whole body chunked, without a length (ranges ignored)
/_stats answers JSON: {"active": open connections, "busy": {key: requests being answered},
"served": {key: body bytes sent}, "requests": {key: requests},
"connections": {key: connections that carried requests of the key}}.
A stand-in cloud share service (the faults above apply to its pages too):
  GET  /pan/lk/<surl>, /pan/view/<surl>
                      a share page carrying surl, download_permit_token and nid; nonid=1, nosurl=1,
                      notoken=1 leave a field out
  POST <anything>/share/downloadfile
                      the form shorturl, nid, download_permit_token (and a Referer naming the share page)
                      is answered with JSON {"errno": 0, "data": {"downloadurl": "<server>/files/<surl>"}};
                      wrong fields give errno 2 and no address. Faults from the request's query (the share
                      page's own query travels along): emptyurl=1, nodata=1, badjson=1, poststatus=<code>
  GET  /pan/posts?surl=<surl>
                      how many requests the service has had for that surl
"""
import functools
import http.server
import json
import os
import re
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# A length no real download has (2 TiB): announced by absurdlength=1 and absurdtotal=1.
ABSURD_LENGTH = 2 << 40

SHARE_PAGE = re.compile(r"/pan/(?:lk|view)/([A-Za-z0-9._-]+)")


def share_token(surl):
    return "tok-" + surl[::-1]


def share_nid(surl):
    return str(sum(surl.encode()) * 7919)


@functools.lru_cache(maxsize=8)
def pattern_bytes(count, shift=0):
    # byte(i) = (i * 7 + shift) % 251 repeats every 251 bytes.
    period = bytes((i * 7 + shift) % 251 for i in range(251))
    return (period * (count // 251 + 1))[:count]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    scheme = "http"
    share_posts = {}
    share_lock = threading.Lock()

    def log_message(self, fmt, *args):
        sys.stderr.write("test-server: " + (fmt % args) + "\n")

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def do_GET(self):
        self.handle_request(send_body=True)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        if url.path.endswith("/share/downloadfile"):
            self.share_download_request(url, body)
            return
        self.send_text(404, "not found\n", True)

    def share_page(self, surl, query, send_body):
        """The share page: the three fields the client reads, in the page's script."""
        lines = ["<html><head><title>share</title></head><body><script>"]
        if "nosurl" not in query:
            lines.append("    yunData.surl : '%s'," % surl)
        if "notoken" not in query:
            lines.append("    yunData.download_permit_token: '%s'," % share_token(surl))
        if "nonid" not in query:
            lines.append('    var file = {"nid": "%s", "size": 1};' % share_nid(surl))
        lines.append("</script></body></html>")
        body = "\n".join(lines).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def share_download_request(self, url, body):
        """The service's answer to the download request: JSON naming the file's direct address."""
        query = urllib.parse.parse_qs(url.query)
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        surl = (form.get("shorturl") or [""])[0]
        with Handler.share_lock:
            Handler.share_posts[surl] = Handler.share_posts.get(surl, 0) + 1
        if query.get("poststatus"):
            code = int(query["poststatus"][0])
            self.send_text(code, "status %d\n" % code, True)
            return
        referer = self.headers.get("Referer", "")
        valid = (SHARE_PAGE.fullmatch("/pan/lk/" + surl) is not None
                 and (form.get("nid") or [""])[0] == share_nid(surl)
                 and (form.get("download_permit_token") or [""])[0] == share_token(surl)
                 and "/lk/" + surl in referer)
        if query.get("badjson"):
            text = '{"errno": 0, "data": {"downloadurl": '
        elif not valid:
            text = json.dumps({"errno": 2, "data": {}})
        elif query.get("nodata"):
            text = json.dumps({"errno": 0})
        else:
            address = "" if query.get("emptyurl") else "%s://%s/files/%s" % (
                Handler.scheme, self.headers.get("Host", ""), surl)
            text = json.dumps({"errno": 0, "data": {"downloadurl": address}})
        payload = text.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def send_text(self, code, text, send_body, extra_headers=()):
        body = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def content(self, path):
        match = re.fullmatch(r"/gen/(\d+)", path)
        if match:
            return pattern_bytes(int(match.group(1)))
        relative = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, relative))
        root = os.path.realpath(self.root)
        if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def handle_request(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)

        def param(name):
            values = query.get(name)
            return values[0] if values else None

        if param("status"):
            code = int(param("status"))
            self.send_text(code, "status %d\n" % code, send_body)
            return
        if param("redirect"):
            code = int(param("redirect_status") or 302)
            self.send_text(code, "moved\n", send_body, [("Location", param("redirect"))])
            return
        if param("chain") and int(param("chain")) > 0:
            query["chain"] = [str(int(param("chain")) - 1)]
            target = url.path + "?" + urllib.parse.urlencode(query, doseq=True)
            self.send_text(302, "moved\n", send_body, [("Location", target)])
            return

        if url.path == "/_stats":
            self.send_stats(send_body)
            return
        share = SHARE_PAGE.fullmatch(url.path)
        if share:
            self.share_page(share.group(1), query, send_body)
            return
        if url.path == "/pan/posts":
            with Handler.share_lock:
                count = Handler.share_posts.get(param("surl") or "", 0)
            self.send_text(200, "%d\n" % count, send_body)
            return

        data = self.content(url.path)
        if data is None:
            self.send_text(404, "not found\n", send_body)
            return
        data, validators = self.engine_version(url.path, param, data)
        if self.engine_fault_answered(param, data, validators, send_body):
            return

        code = 200
        start, end = 0, len(data)
        headers = [("Accept-Ranges", "bytes")] + validators
        ranged = re.fullmatch(r"bytes=(\d*)-(\d*)", self.engine_range_header(param, validators))
        if ranged and (ranged.group(1) or ranged.group(2)):
            if ranged.group(1):
                start = int(ranged.group(1))
                end = min(int(ranged.group(2)) + 1, len(data)) if ranged.group(2) else len(data)
            else:
                start = max(0, len(data) - int(ranged.group(2)))
            if start >= len(data) or start >= end or (param("range416") and start > 0):
                self.send_text(416, "range not satisfiable\n", send_body,
                               [("Content-Range", "bytes */%d" % len(data))])
                return
            start, end = self.engine_shift_range(param, start, end, len(data))
            code = 206
            total = ABSURD_LENGTH if param("absurdtotal") else len(data)
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, total)))
        body = data[start:end]

        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        announced = ABSURD_LENGTH if param("absurdlength") else len(body) + int(param("lengthdelta") or 0)
        self.send_header("Content-Length", str(announced))
        for name, value in headers:
            self.send_header(name, value)
        # A stalled answer's connection is closed after the stall, and says so: the handler sleeps and
        # reads nothing more, so a client must not keep it for a next request (when the stall comes
        # after the whole body, the answer is complete and would otherwise be reused).
        if param("cut") is not None or param("lengthdelta") or param("absurdlength") or param("stall") is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if not send_body:
            return
        if self.engine_body_fault(param, body):
            return
        if param("lengthdelta") or param("absurdlength"):
            self.wfile.write(body)
            self.close_connection = True
            return

        if param("cut") is not None:
            self.wfile.write(body[: int(param("cut"))])
            self.wfile.flush()
            self.close_connection = True
            return
        if param("stall") is not None:
            self.wfile.write(body[: int(param("stall"))])
            self.wfile.flush()
            time.sleep(float(param("stall_seconds") or 120))
            self.close_connection = True
            return
        if param("slow") is not None:
            rate = max(1, int(param("slow")))
            piece = max(1, rate // 10)
            for offset in range(0, len(body), piece):
                self.wfile.write(body[offset : offset + piece])
                self.wfile.flush()
                time.sleep(piece / rate)
            return
        self.wfile.write(body)


    # ---- Download-engine faults and counters -------------------------------------------------------

    state_lock = threading.Lock()
    active = 0
    busy = {}
    served = {}
    requests = {}
    connections = {}

    def setup(self):
        if hasattr(self.request, "do_handshake"):
            self.request.settimeout(30)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()
        self.wfile = CountingWriter(self.wfile, self)
        self.counting_key = None
        self.keys_seen = set()
        with Handler.state_lock:
            Handler.active += 1

    def finish(self):
        try:
            super().finish()
        finally:
            with Handler.state_lock:
                Handler.active -= 1

    def handle_one_request(self):
        self.request_key = None
        try:
            super().handle_one_request()
        finally:
            if self.request_key is not None:
                with Handler.state_lock:
                    Handler.busy[self.request_key] -= 1

    def end_headers(self):
        super().end_headers()
        self.wfile.flush()
        self.counting_key = getattr(self, "request_key", None)

    def send_stats(self, send_body):
        with Handler.state_lock:
            text = json.dumps({"active": Handler.active - 1, "busy": Handler.busy, "served": Handler.served,
                               "requests": Handler.requests, "connections": Handler.connections})
        self.counting_key = None
        # Each query on a connection of its own, closed after, so it never counts itself later.
        self.send_text(200, text, send_body, [("Connection", "close")])
        self.close_connection = True

    def engine_version(self, path, param, data):
        """Counts the request; returns the content as it is now and its validators."""
        key = param("key") or path
        self.request_key = key
        self.counting_key = None
        with Handler.state_lock:
            Handler.requests[key] = Handler.requests.get(key, 0) + 1
            Handler.busy[key] = Handler.busy.get(key, 0) + 1
            if key not in self.keys_seen:
                self.keys_seen.add(key)
                Handler.connections[key] = Handler.connections.get(key, 0) + 1
            self.request_number = Handler.requests[key]
            changed = param("change") is not None and Handler.served.get(key, 0) >= int(param("change"))
        if changed:
            data = pattern_bytes(int(param("newsize") or len(data)), 3)
        if param("novalidators"):
            return data, []
        if param("noetag"):
            return data, [("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")]
        if param("weaketag"):
            return data, [("ETag", 'W/"v1-%d"' % len(data)), ("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")]
        if changed:
            return data, [("ETag", '"v2-%d"' % len(data)), ("Last-Modified", "Tue, 02 Jan 2024 00:00:00 GMT")]
        return data, [("ETag", '"v1-%d"' % len(data)), ("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")]

    def engine_range_header(self, param, validators):
        """The Range header to honour: none when ranges are ignored or If-Range no longer matches."""
        if param("noranges"):
            return ""
        if_range = self.headers.get("If-Range")
        if param("noifrange"):
            if_range = None
        if if_range is not None and if_range.strip() not in [value for _, value in validators]:
            return ""
        return self.headers.get("Range", "").strip()

    def engine_shift_range(self, param, start, end, size):
        shift = int(param("rangeshift") or 0)
        if shift and start + shift < size:
            return start + shift, min(end + shift, size)
        return start, end

    def engine_fault_answered(self, param, data, validators, send_body):
        """Whole answers of their own: chunked bodies."""
        if not param("chunked"):
            return False
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        for name, value in validators:
            self.send_header(name, value)
        self.end_headers()
        if send_body:
            for offset in range(0, len(data), 65536):
                piece = data[offset : offset + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        return True

    def engine_body_fault(self, param, body):
        """Every k-th request of a key cut or stalled halfway; True when the body was handled."""
        number = getattr(self, "request_number", 0)
        for name in ("cutevery", "stallevery"):
            every = int(param(name) or 0)
            if every <= 0 or number % every != 0:
                continue
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if name == "stallevery":
                time.sleep(float(param("stall_seconds") or 120))
            self.close_connection = True
            return True
        return False


class CountingWriter:
    """Counts the body bytes written for the handler's current key."""

    def __init__(self, inner, handler):
        self.inner = inner
        self.handler = handler

    def write(self, data):
        # Counted before they go out: a client that has read them may ask again at once, and its next
        # request must already see them counted.
        key = self.handler.counting_key
        if key is not None:
            with Handler.state_lock:
                Handler.served[key] = Handler.served.get(key, 0) + len(data)
        return self.inner.write(data)

    def flush(self):
        return self.inner.flush()

    def __getattr__(self, name):
        return getattr(self.inner, name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def self_signed_context(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def option_value(arguments, name):
    """Removes "<name> <value>" from the arguments and returns the value (None when absent)."""
    if name not in arguments:
        return None
    at = arguments.index(name)
    if at + 1 >= len(arguments):
        return None
    value = arguments[at + 1]
    del arguments[at:at + 2]
    return value


def main():
    arguments = sys.argv[1:]
    tls = "--tls" in arguments
    arguments = [a for a in arguments if a != "--tls"]
    cert = option_value(arguments, "--cert")
    key = option_value(arguments, "--key")
    port = 0
    if "--port" in arguments:
        at = arguments.index("--port")
        if at + 1 >= len(arguments) or not arguments[at + 1].isdigit():
            sys.stderr.write("usage: test_server.py <folder> [--tls | --cert <pem> --key <pem>] [--port <n>]\n")
            return 2
        port = int(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) != 1:
        sys.stderr.write("usage: test_server.py <folder> [--tls | --cert <pem> --key <pem>] [--port <n>]\n")
        return 2
    Handler.root = arguments[0]
    server = Server(("127.0.0.1", port), Handler)
    if tls or cert:
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        else:
            keys = tempfile.TemporaryDirectory()
            context = self_signed_context(keys.name)
        Handler.scheme = "https"
        # The handshake happens in the handler's thread, so a client that never finishes one (or
        # refuses the certificate) does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
