"""Runs a command with KELVANE_PING_URL set to a recording HTTP server on
loopback, prints each request the server received as "METHOD PATH BODY-SIZE"
and exits with the command's status. The server answers 200 to everything
and ends with the command.

    python3 tests/install/record.py COMMAND [ARG ...]
"""

import http.server
import os
import subprocess
import sys
import threading

received = []


class Recorder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        size = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(size)
        received.append("%s %s %d" % (self.command, self.path, size))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_HEAD = do_POST = do_GET = answer

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Recorder)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/job" % server.server_address[1]
status = subprocess.run(sys.argv[1:], timeout=60,
                        env=dict(os.environ, KELVANE_PING_URL=url)).returncode
server.shutdown()
print("\n".join(received))
sys.exit(status)
