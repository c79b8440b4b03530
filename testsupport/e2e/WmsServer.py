"""A map service on 127.0.0.1 for the journeys: its capabilities list the
systems given, the layer "isola" and, with --many-layers, 24 more layers, one
with a title far wider than a tree; a map asked in a listed system is a red
picture of the asked size, any other answer is a service exception.

Usage: WmsServer.py REQUESTS_LOG PORT_FILE [--srs EPSG:4326,EPSG:3857]
       [--many-layers]. Each request's path is appended to REQUESTS_LOG; the
port it listens on is written to PORT_FILE once it does."""
import argparse, http.server, struct, urllib.parse, zlib

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("port_file")
parser.add_argument("--srs", default="EPSG:4326,EPSG:3857")
parser.add_argument("--many-layers", action="store_true")
args = parser.parse_args()
systems = [s for s in args.srs.split(",") if s]

layers = ""
if args.many_layers:
    layers = "".join("<Layer queryable=\"1\"><Name>s%02d</Name><Title>Strato %02d%s</Title></Layer>" %
                     (i, i, " - carta tecnica regionale alla scala 1:5000, edizione aggiornata" if i == 12 else "")
                     for i in range(1, 25))
capabilities = ("<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name>"
                "<Title>Prova</Title></Service><Capability><Request/><Layer><Title>Servizio di prova</Title>" +
                "".join("<SRS>%s</SRS>" % s for s in systems) + layers +
                "<Layer queryable=\"1\"><Name>isola</Name><Title>Isola</Title></Layer></Layer></Capability>"
                "</WMT_MS_Capabilities>").encode()


def red_png(w, h):
    row = b"\x00" + b"\xdc\x14\x14\xff" * w

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * h)) + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        q = {k.upper(): v for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query)}
        with open(args.log, "a") as log:
            log.write(self.path + "\n")
        kind, body = "application/vnd.ogc.wms_xml", capabilities
        if q.get("REQUEST", "").upper() == "GETMAP":
            w, h = int(q.get("WIDTH", "0")), int(q.get("HEIGHT", "0"))
            if q.get("SRS") in systems and 0 < w <= 4096 and 0 < h <= 4096:
                kind, body = "image/png", red_png(w, h)
            else:
                body = b"<ServiceExceptionReport><ServiceException code=\"InvalidSRS\"/></ServiceExceptionReport>"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *a):
        pass


httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(args.port_file, "w") as f:
    f.write(str(httpd.server_address[1]))
httpd.serve_forever()
