#!/usr/bin/env python3
"""Starts and stops the tests' Linux helpers (the simulator, a proxy) for test
programs that run under Wine.

A Windows program under Wine can start a Linux one, but that child's output
never reaches the Windows side and it cannot be ended from there. So the
Windows tests ask this host instead, over HTTP on 127.0.0.1 with a token only
they are given (this host takes it from TOLVANE_PROCESS_HOST_TOKEN;
scripts/windows-test.sh hands the tests "PORT:TOKEN" in TOLVANE_PROCESS_HOST). Only the programs in ALLOWED may be started. Arguments naming a
file on Wine's Z: drive ("Z:\\tmp\\x") are handed over as the Linux path.

  POST /start {"program": P, "args": [...]}  -> {"id": N}
  POST /read  {"id": N}                      -> {"output": TEXT, "running": BOOL}
  POST /stop  {"id": N}                      -> {"exit_code": CODE}

Prints "listening on 127.0.0.1:<port>" first; ends on SIGTERM, ending what it
started.
"""
import argparse
import hmac
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import threading

ALLOWED = {"/usr/bin/python3", "unshare"}
WINE_Z_PATH = re.compile(r"^[Zz]:[\\/]")


class Child:
    def __init__(self, program, args):
        argv = [program] + [to_linux(a) for a in args]
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.output = b""
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for chunk in iter(lambda: self.process.stdout.read1(65536), b""):
            with self.lock:
                self.output += chunk
            # What the child prints shows in the test run's log too.
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()

    def take(self):
        with self.lock:
            out, self.output = self.output, b""
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def to_linux(arg):
    if WINE_Z_PATH.match(arg):
        return "/" + arg[3:].replace("\\", "/")
    return arg


class Host:
    def __init__(self, token):
        self.token = token
        self.children = {}
        self.next_id = 1
        self.lock = threading.Lock()

    def start(self, request):
        program = request.get("program")
        args = request.get("args", [])
        if program not in ALLOWED or not all(isinstance(a, str) for a in args):
            raise ValueError("not allowed: %r" % program)
        child = Child(program, args)
        with self.lock:
            number = self.next_id
            self.next_id += 1
            self.children[number] = child
        return {"id": number}

    def read(self, request):
        child = self.children[request["id"]]
        return {"output": child.take().decode("utf-8", "replace"), "running": child.process.poll() is None}

    def stop(self, request):
        with self.lock:
            child = self.children.pop(request["id"])
        return {"exit_code": child.stop()}

    def stop_all(self):
        with self.lock:
            children, self.children = list(self.children.values()), {}
        for child in children:
            child.stop()


def handler_for(host):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            if not hmac.compare_digest(self.headers.get("X-Token", ""), host.token):
                self.send_error(403)
                return
            action = {"/start": host.start, "/read": host.read, "/stop": host.stop}.get(self.path)
            if action is None:
                self.send_error(404)
                return
            try:
                length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
                answer = json.dumps(action(json.loads(self.rfile.read(length) or b"{}"))).encode()
            except (ValueError, KeyError, OSError) as error:
                self.send_error(400, str(error))
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    return Handler


def main():
    argparse.ArgumentParser(description=__doc__.splitlines()[0]).parse_args()
    token = os.environ.get("TOLVANE_PROCESS_HOST_TOKEN", "")
    if len(token) < 16:
        sys.exit("TOLVANE_PROCESS_HOST_TOKEN must hold a token of 16 characters or more")
    host = Host(token)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(host))
    server.daemon_threads = True

    def end(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        host.stop_all()


if __name__ == "__main__":
    main()
