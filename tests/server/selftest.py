#!/usr/bin/env python3
"""Checks the local test server's faults from the Linux side: selftest.py (started by CTest)."""
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(count):
    return bytes((i * 7) % 251 for i in range(count))


class TestServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.folder.name, "hello.txt"), "wb") as f:
            f.write(b"hello world")
        cls.server = subprocess.Popen([sys.executable, os.path.join(HERE, "test_server.py"), cls.folder.name],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.server.stdout.readline()
        cls.port = int(line.split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.server.stdout.close()
        cls.folder.cleanup()

    def get(self, path, headers=None, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        connection.request("GET", path, headers=headers or {})
        return connection, connection.getresponse()

    def test_serves_files_and_generated_content(self):
        _, response = self.get("/hello.txt")
        self.assertEqual((200, b"hello world"), (response.status, response.read()))
        _, response = self.get("/gen/1000")
        self.assertEqual(pattern(1000), response.read())
        _, response = self.get("/../etc/passwd")
        self.assertEqual(404, response.status)

    def test_status_on_demand(self):
        for code in (404, 500, 503):
            _, response = self.get("/hello.txt?status=%d" % code)
            self.assertEqual(code, response.status)

    def test_redirects_keep_the_address_verbatim_and_chains_end(self):
        _, response = self.get("/x?redirect=HTTP://127.0.0.1:%d/hello.txt&redirect_status=301" % self.port)
        self.assertEqual(301, response.status)
        self.assertEqual("HTTP://127.0.0.1:%d/hello.txt" % self.port, response.getheader("Location"))
        path = "/hello.txt?chain=3"
        for _ in range(3):
            _, response = self.get(path)
            self.assertEqual(302, response.status)
            path = response.getheader("Location")
        _, response = self.get(path)
        self.assertEqual(b"hello world", response.read())

    def test_range_requests(self):
        cases = [("bytes=2-4", 206, b"llo", "bytes 2-4/11"), ("bytes=6-", 206, b"world", "bytes 6-10/11"),
                 ("bytes=-3", 206, b"rld", "bytes 8-10/11"), ("bytes=20-", 416, None, "bytes */11")]
        for header, status, body, content_range in cases:
            _, response = self.get("/hello.txt", {"Range": header})
            self.assertEqual(status, response.status, header)
            self.assertEqual(content_range, response.getheader("Content-Range"), header)
            data = response.read()
            if body is not None:
                self.assertEqual(body, data, header)

    def test_cut_body_is_short_of_its_length(self):
        _, response = self.get("/gen/1000?cut=100")
        self.assertEqual("1000", response.getheader("Content-Length"))
        with self.assertRaises(http.client.IncompleteRead) as raised:
            response.read()
        self.assertEqual(pattern(100), raised.exception.partial)

    def test_slow_and_stalling_bodies(self):
        started = time.monotonic()
        _, response = self.get("/gen/2000?slow=4000")
        self.assertEqual(pattern(2000), response.read())
        self.assertGreater(time.monotonic() - started, 0.4)

        _, response = self.get("/gen/1000?stall=10&stall_seconds=5", timeout=1)
        self.assertEqual(pattern(10), response.read(10))
        with self.assertRaises(socket.timeout):
            response.read(1)

        # A stall after the whole body: the answer is complete, but its connection is not kept for a
        # next request, which the sleeping server would never read.
        _, response = self.get("/gen/1000?stall=1000&stall_seconds=5", timeout=1)
        self.assertEqual("close", response.getheader("Connection"))
        self.assertEqual(pattern(1000), response.read())
        self.assertTrue(response.will_close)

    def post(self, path, body, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("POST", path, body=body, headers=headers or {})
        return connection.getresponse()

    def test_share_page_and_its_download_request(self):
        _, response = self.get("/pan/lk/demo.bin?x=1")
        page = response.read().decode()
        surl = re.search(r"surl : '([^']+)'", page).group(1)
        token = re.search(r"download_permit_token: '([^']+)'", page).group(1)
        nid = re.search(r'"nid": "([^"]+)"', page).group(1)
        self.assertEqual("demo.bin", surl)
        form = "shorturl=%s&nid=%s&download_permit_token=%s" % (surl, nid, token)
        referer = {"Referer": "http://127.0.0.1:%d/pan/lk/demo.bin?x=1" % self.port}
        reply = json.loads(self.post("/pan/share/downloadfile?x=1", form, referer).read())
        self.assertEqual("http://127.0.0.1:%d/files/demo.bin" % self.port, reply["data"]["downloadurl"])
        # Without the referer, or with a wrong field, the service names no file.
        self.assertEqual({}, json.loads(self.post("/pan/share/downloadfile", form).read())["data"])
        wrong = form.replace(token, "tok-wrong")
        self.assertEqual({}, json.loads(self.post("/pan/share/downloadfile", wrong, referer).read())["data"])
        # Faults of the reply.
        self.assertEqual("", json.loads(self.post("/pan/share/downloadfile?emptyurl=1", form, referer).read())
                         ["data"]["downloadurl"])
        self.assertNotIn("data", json.loads(self.post("/pan/share/downloadfile?nodata=1", form, referer).read()))
        with self.assertRaises(ValueError):
            json.loads(self.post("/pan/share/downloadfile?badjson=1", form, referer).read())
        self.assertEqual(503, self.post("/pan/share/downloadfile?poststatus=503", form, referer).status)
        _, response = self.get("/pan/posts?surl=demo.bin")
        self.assertEqual(b"7\n", response.read())

    def test_share_page_can_lack_a_field(self):
        for flag, field in (("nonid", "nid"), ("nosurl", "surl"), ("notoken", "download_permit_token")):
            _, response = self.get("/pan/view/other.bin?%s=1" % flag)
            self.assertNotIn(field, response.read().decode(), flag)


    # ---- Download-engine faults ---------------------------------------------------------------------

    def stats(self):
        import json
        _, response = self.get("/_stats")
        return json.loads(response.read())

    def test_validators_and_if_range(self):
        _, response = self.get("/gen/1000?key=v", {"Range": "bytes=0-9"})
        tag = response.getheader("ETag")
        self.assertEqual((206, pattern(10)), (response.status, response.read()))
        self.assertTrue(tag and response.getheader("Last-Modified"))
        _, response = self.get("/gen/1000?key=v", {"Range": "bytes=0-9", "If-Range": tag})
        self.assertEqual(206, response.status)
        response.read()
        _, response = self.get("/gen/1000?key=v", {"Range": "bytes=0-9", "If-Range": '"other"'})
        self.assertEqual((200, pattern(1000)), (response.status, response.read()))
        _, response = self.get("/gen/1000?novalidators=1")
        self.assertEqual((None, None), (response.getheader("ETag"), response.getheader("Last-Modified")))
        response.read()

    def test_content_changes_after_its_bytes_were_served(self):
        _, response = self.get("/gen/1000?key=c&change=1000")
        first = (response.getheader("ETag"), response.read())
        _, response = self.get("/gen/1000?key=c&change=1000&newsize=500")
        second = (response.getheader("ETag"), response.read())
        self.assertEqual(pattern(1000), first[1])
        self.assertNotEqual(first[0], second[0])
        self.assertEqual(bytes((i * 7 + 3) % 251 for i in range(500)), second[1])

    def test_range_faults(self):
        _, response = self.get("/gen/1000?noranges=1", {"Range": "bytes=10-19"})
        self.assertEqual((200, pattern(1000)), (response.status, response.read()))
        _, response = self.get("/gen/1000?range416=1", {"Range": "bytes=10-19"})
        self.assertEqual((416, "bytes */1000"), (response.status, response.getheader("Content-Range")))
        response.read()
        _, response = self.get("/gen/1000?range416=1", {"Range": "bytes=0-9"})
        self.assertEqual(206, response.status)
        response.read()
        _, response = self.get("/gen/1000?rangeshift=5", {"Range": "bytes=10-19"})
        self.assertEqual("bytes 15-24/1000", response.getheader("Content-Range"))
        self.assertEqual(pattern(25)[15:], response.read())

    def test_length_and_body_faults_and_counters(self):
        _, response = self.get("/gen/1000?lengthdelta=-100")
        self.assertEqual("900", response.getheader("Content-Length"))
        response.read()
        _, response = self.get("/gen/1000?chunked=1")
        self.assertEqual((None, pattern(1000)), (response.getheader("Content-Length"), response.read()))
        for number in (1, 2):
            _, response = self.get("/gen/1000?key=cut&cutevery=2")
            if number == 1:
                self.assertEqual(pattern(1000), response.read())
            else:
                with self.assertRaises(http.client.IncompleteRead) as raised:
                    response.read()
                self.assertEqual(pattern(500), raised.exception.partial)
        counters = self.stats()
        self.assertEqual(2, counters["requests"]["cut"])
        self.assertEqual(1500, counters["served"]["cut"])
        self.assertEqual(0, counters["busy"]["cut"])


if __name__ == "__main__":
    unittest.main()
