"""A small local server for the links of scripts/sanitize and scripts/screenshot.

Binds 127.0.0.1 on a free port (the kernel picks it) and writes the port to the file named by
its one argument once it listens. Answers:
  /health      200 {"ok": true}
  /orders/42   404 {"error": "missing", "order": 42}
  /missing...  404 {"error": "missing"}
  /slow...     after 60 s, 200 {}
  anything     200 {}
"""
import http.server
import json
import os
import sys
import time

FIXED = {"/health": (200, {"ok": True}),
         "/orders/42": (404, {"error": "missing", "order": 42})}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/slow"):
            time.sleep(60)
        if self.path in FIXED:
            status, body = FIXED[self.path]
        elif self.path.startswith("/missing"):
            status, body = 404, {"error": "missing"}
        else:
            status, body = 200, {}
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # The default backlog of 5 refuses most connections when a few hundred links are probed at
    # once, and those links then show as down.
    request_queue_size = 1024


server = Server(("127.0.0.1", 0), Handler)
# Written aside and renamed, so a reader never sees half a number.
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
