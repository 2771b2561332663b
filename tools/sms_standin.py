#!/usr/bin/env python3
"""A stand-in for the query-string SMS gateway, for trying a node out on one machine.

Listens on 127.0.0.1:PORT, prints each SMS the node sends ("SMS to PHONE: TEXT") on the
console and answers "0", the gateway's word for sent. It never prints the gateway account
or its password. A site that sends real SMS names its gateway in [smsgateway] instead.
"""
import http.server
import sys
import urllib.parse


class SmsHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        phone = query.get("sdst", [""])[0]
        text = query.get("smsg", [""])[0]
        print(f"SMS to {phone}: {text}", flush=True)
        body = b"0"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass  # the request line carries the gateway password


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 10506
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), SmsHandler)
    print(f"sms stand-in on 127.0.0.1:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
