"""Reads replies the way a Python program would.

Arguments: the port, then METHOD:PATH items. Prints one line per reply
(path, status, body length, content type) and exits non-zero when
http.client rejects a reply or a body disagrees with its Content-Length.
"""
import http.client
import sys


def main():
    port = int(sys.argv[1])
    for item in sys.argv[2:]:
        method, path = item.split(":", 1)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request(method, path, body=b"" if method == "POST" else None)
        reply = conn.getresponse()
        body = reply.read()
        length = reply.getheader("Content-Length")
        if length is None or int(length) != len(body):
            print(f"{path}: Content-Length {length} but {len(body)} bytes")
            return 1
        if reply.getheader("Connection") != "close":
            print(f"{path}: no Connection: close")
            return 1
        print(path, reply.status, len(body), reply.getheader("Content-Type"))
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
