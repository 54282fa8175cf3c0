#!/usr/bin/env python3
"""A small HTTP proxy for the tests: the proxy a system's settings may name.

Usage: test_proxy.py <upstream host:port>
Binds 127.0.0.1 on a free port and prints "PORT <n>". It forwards requests in absolute form
("GET http://host:port/path HTTP/1.1") one per connection; hosts under ".invalid" (which no resolver
knows) go to <upstream>, so an answer for such a host proves that the client used the proxy. CONNECT
opens a tunnel to a loopback host (localhost or 127.0.0.1) only. A request in origin form for
/_proxied answers JSON {"forwarded": n, "tunnels": n}: what the proxy has done so far.
"""
import json
import select
import socket
import socketserver
import sys
import threading

counts = {"forwarded": 0, "tunnels": 0}
lock = threading.Lock()
upstream = ("127.0.0.1", 0)


def split_host_port(text, default_port):
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        return host, int(rest[1:]) if rest.startswith(":") else default_port
    host, _, port = text.partition(":")
    return host, int(port) if port else default_port


def pipe(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 120)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    def answer(self, status, text):
        body = text.encode()
        self.wfile.write(b"HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" %
                         (status.encode(), len(body), body))

    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(65536)
            if not chunk:
                return
            head += chunk
            if len(head) > 65536:
                return
        header_block, _, rest = head.partition(b"\r\n\r\n")
        lines = header_block.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        if method == "CONNECT":
            host, port = split_host_port(target, 443)
            if host not in ("localhost", "127.0.0.1"):
                self.answer("403 Forbidden", "loopback only\n")
                return
            with lock:
                counts["tunnels"] += 1
            with socket.create_connection(("127.0.0.1", port)) as server:
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    server.sendall(rest)
                pipe(self.request, server)
            return
        if target == "/_proxied":
            with lock:
                text = json.dumps(counts)
            self.answer("200 OK", text)
            return
        if not target.startswith("http://"):
            self.answer("400 Bad Request", "absolute form expected\n")
            return
        authority, slash, path = target[len("http://"):].partition("/")
        host, port = split_host_port(authority, 80)
        address = upstream if host.endswith(".invalid") else (host, port)
        if address[0] not in ("localhost", "127.0.0.1"):
            self.answer("403 Forbidden", "loopback only\n")
            return
        with lock:
            counts["forwarded"] += 1
        headers = [l for l in lines[1:] if not l.lower().startswith(("connection:", "proxy-connection:", "keep-alive:"))]
        request = "\r\n".join(["%s /%s HTTP/1.1" % (method, path)] + headers + ["Connection: close", "", ""])
        with socket.create_connection(("127.0.0.1", address[1])) as server:
            server.sendall(request.encode("latin-1") + rest)
            while True:
                data = server.recv(65536)
                if not data:
                    break
                self.request.sendall(data)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global upstream
    if len(sys.argv) != 2:
        sys.stderr.write("usage: test_proxy.py <upstream host:port>\n")
        return 2
    upstream = split_host_port(sys.argv[1], 80)
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
