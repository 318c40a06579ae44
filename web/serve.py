#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 only, with the page's Content-Security-Policy
on every answer (a worker takes its policy from its own answer)."""
import argparse
import functools
import http.server

POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; form-action 'none'"


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript", ".dat": "text/plain"}

    def end_headers(self):
        self.send_header("Content-Security-Policy", POLICY)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("folder")
    args = parser.parse_args()
    handler = functools.partial(Handler, directory=args.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        # With --port 0 the system picks the port: the first line tells it.
        print(f"serving on 127.0.0.1:{server.server_address[1]}", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
