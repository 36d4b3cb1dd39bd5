#!/usr/bin/python3
"""A local stand-in for a Tolvane server, for tests and for trying the program.

It serves, on one port of 127.0.0.1:
  /ws/calls                    the call-event WebSocket (?extension=..&api_key=..)
  /api/v1/context/{number}     the caller context (GET, X-API-Key)
  /api/v1/contacts/quick-add   quick-add of a name to a number (POST, X-API-Key)
and, for tests, a control API under /_control/ (see CONTROL below).

The first line it prints is "listening on 127.0.0.1:<port>".

  /usr/bin/python3 tools/tolvane_simulator.py --port 8765 --api-key demo-key --demo
"""

import argparse
import asyncio
import copy
import datetime
import json
import re
import ssl
import sys
import time

from aiohttp import WSMsgType, web

DEFAULT_KEY = "sim-key"


def iso(days_ago, hour=10, minute=0, micro=0):
    when = datetime.datetime.now(datetime.timezone.utc).replace(
        hour=hour, minute=minute, second=0, microsecond=micro
    ) - datetime.timedelta(days=days_ago)
    return when.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def dataset():
    """Customers by number, with their orders and earlier calls."""
    return {
        "0412345678": {
            "customer": {
                "name": "Margaret Chen",
                "email": "margaret.chen@example.com",
                "url": "https://shop.example.com/admin/customers/1042",
                "total_spend": 1289.5,
                "order_count": 7,
            },
            "company": "Chen Interiors",
            "orders": [
                {
                    "increment_id": "100000318",
                    "total": 249.0,
                    "status": "processing",
                    "date": iso(2, 9, 41, 512300),
                    "products": [
                        {"name": "Walnut side table", "qty": 1, "price": 199.0},
                        {"name": "Felt pads (set of 8)", "qty": 2, "price": 12.5},
                        {"name": "Gift wrapping", "qty": 1, "price": 0.0},
                    ],
                    "url": "https://shop.example.com/admin/orders/318",
                },
                {
                    "increment_id": "100000291",
                    "total": 89.95,
                    "status": "complete",
                    "date": iso(24, 14, 5),
                    "items": [{"name": "Linen cushion cover", "qty": 1, "price": 89.95}],
                    "url": "https://shop.example.com/admin/orders/291",
                },
                {
                    "increment_id": "100000188",
                    "total": 450,
                    "status": "complete",
                    "date": iso(71, 11, 30),
                    "items": [{"name": "Oak bookshelf", "qty": 1, "price": 450}],
                    "url": None,
                },
            ],
            "calls": [
                {"id": 5531, "date": iso(2, 10, 12), "summary": "Asked when the side table ships; promised tracking by Friday.",
                 "type": "inbound", "sentiment": 0.4, "staff": "Priya"},
                {"id": 5210, "date": iso(19, 15, 48), "summary": "Cushion cover colour differs from photo; offered exchange.",
                 "type": "inbound", "sentiment": -0.3, "staff": "Tom"},
                {"id": 4987, "date": iso(40, 9, 2), "summary": "Follow-up on bookshelf assembly, all good.",
                 "type": "outbound", "sentiment": 0.8, "staff": "Priya"},
            ],
            "stats": {"total_calls": 9, "last_call": iso(2, 10, 12), "last_staff": "Priya", "avg_sentiment": 0.31},
        },
        "0298765432": {
            "customer": {
                "name": "Daniel Okafor",
                "email": "d.okafor@example.org",
                "url": "https://shop.example.com/admin/customers/877",
                "total_spend": 59.0,
                "order_count": 1,
            },
            "company": None,
            "orders": [
                {"increment_id": "100000322", "total": 59.0, "status": "pending", "date": iso(0, 8, 15),
                 "items": [{"name": "Desk lamp", "qty": 1, "price": 59.0}], "url": None},
            ],
            "calls": [],
            "stats": {"total_calls": 1, "last_call": None, "last_staff": None, "avg_sentiment": 0.0},
        },
        "+61355501234": {
            "customer": {"name": "Harbour Cafe Supplies", "email": None, "url": None,
                         "total_spend": 15420.0, "order_count": 38},
            "company": "Harbour Cafe Supplies",
            "crm_protected": True,
            "orders": [
                {"increment_id": "100000320", "total": 1870.4, "status": "on_hold", "date": iso(1, 16, 20),
                 "items": [{"name": "Espresso cups (box of 48)", "qty": 4, "price": 312.6},
                           {"name": "Milk jugs", "qty": 8, "price": 77.5}], "url": None},
            ],
            "calls": [
                {"id": 5544, "date": iso(1, 16, 45), "summary": "Order on hold pending payment terms.",
                 "type": "inbound", "sentiment": -0.1, "staff": "Tom"},
            ],
            "stats": {"total_calls": 41, "last_call": iso(1, 16, 45), "last_staff": "Tom", "avg_sentiment": 0.12},
        },
    }


def digits_key(number):
    digits = re.sub(r"\D", "", number)
    return digits[-9:]


class Simulator:
    def __init__(self, api_key, demo_extension=None):
        self.api_key = api_key
        self.data = dataset()
        self.sockets = set()          # open WebSocket responses
        self.ws_requests = []         # query of every accepted connection
        self.http_requests = []       # every API request
        self.other_requests = []      # paths asked for outside the API (images, pages)
        self.pings = 0
        self.accepting = True
        self.answer_pings = True
        self.next_answers = []        # queued answer overrides for the API
        self.context_delay_ms = 0     # every context answer waits this long
        self.demo_extension = demo_extension
        self.first_client = asyncio.Event()   # set once the first event socket is open

    # --- data -------------------------------------------------------------
    def find(self, number):
        key = digits_key(number)
        for known, record in self.data.items():
            if key and digits_key(known) == key:
                return known, record
        return None, None

    def context(self, number):
        known, record = self.find(number)
        if record is None:
            return None
        return {
            "success": True,
            "phone_number": known,
            "customer": record["customer"],
            "orders": record["orders"],
            "calls": record["calls"],
            "stats": record["stats"],
        }

    def sample_event(self, known, extension):
        record = self.data[known]
        customer = record["customer"] or {}
        event = {
            "type": "incoming_call",
            "call_id": "sim-%d" % (self.pings + len(self.ws_requests) + int(asyncio.get_running_loop().time())),
            "extension": extension,
            "caller_number": known,
            "caller_name": customer.get("name"),
            "company": record.get("company"),
            "crm_url": customer.get("url"),
            "total_spend": customer.get("total_spend"),
            "order_count": customer.get("order_count"),
        }
        return {k: v for k, v in event.items() if v is not None}

    # --- HTTP -------------------------------------------------------------
    def authorised(self, request):
        return request.headers.get("X-API-Key") == self.api_key

    async def record(self, request):
        body = await request.text()
        self.http_requests.append({
            "method": request.method,
            "path": request.path,
            "raw_path": request.raw_path,
            "headers": {k: v for k, v in request.headers.items()},
            "body": body,
        })
        return body

    async def override(self, request):
        """Applies the next queued answer override, if any."""
        if not self.next_answers:
            return None
        answer = self.next_answers.pop(0)
        if answer.get("delay_ms"):
            await asyncio.sleep(answer["delay_ms"] / 1000)
        if answer.get("drop"):
            # The request was read; the connection ends without an answer.
            request.transport.close()
            return web.Response()
        if answer.get("endless"):
            # A 200 whose body never ends, sent in chunks as fast as it is read.
            response = web.StreamResponse(status=200, headers={"Content-Type": "application/json"})
            response.enable_chunked_encoding()
            await response.prepare(request)
            chunk = b" " * 65536
            try:
                await response.write(b'{"success": true, "pad": "')
                while True:
                    await response.write(chunk)
            except (ConnectionResetError, ConnectionError, asyncio.CancelledError):
                pass
            return response
        if answer.get("size"):
            # A valid context answer padded to exactly this many bytes.
            head = b'{"success": true, "phone_number": "1", "stats": {"total_calls": 0, "avg_sentiment": 0}, "pad": "'
            tail = b'"}'
            body = head + b"x" * max(0, answer["size"] - len(head) - len(tail)) + tail
            return web.Response(status=200, body=body, headers={"Content-Type": "application/json"})
        if "status" not in answer and "body" not in answer:
            return None
        return web.Response(
            status=answer.get("status", 200),
            reason=answer.get("reason"),
            body=answer.get("body", "").encode(answer.get("encoding", "utf-8")),
            headers={"Content-Type": answer.get("content_type", "application/json")},
        )

    async def get_context(self, request):
        await self.record(request)
        if self.context_delay_ms:
            await asyncio.sleep(self.context_delay_ms / 1000)
        special = await self.override(request)
        if special is not None:
            return special
        if not self.authorised(request):
            return web.json_response({"success": False, "error": "Invalid API key"}, status=401, reason="Unauthorized")
        found = self.context(request.match_info["number"])
        if found is None:
            return web.json_response({"success": False, "error": "Not found"}, status=404, reason="Not Found")
        return web.json_response(found)

    async def quick_add(self, request):
        body = await self.record(request)
        special = await self.override(request)
        if special is not None:
            return special
        if not self.authorised(request):
            return web.json_response({"success": False, "error": "Invalid API key"}, status=401, reason="Unauthorized")
        try:
            payload = json.loads(body)
            phone, name = payload["phone"], payload["name"]
        except (ValueError, KeyError, TypeError):
            return web.json_response({"success": False, "error": "Bad request"}, status=400, reason="Bad Request")
        company = payload.get("company") or None
        known, record = self.find(phone)
        if record is not None and record.get("crm_protected"):
            return web.json_response({"success": True, "crm_protected": True, "message": "Contact is managed in the CRM"})
        if record is None:
            known = phone
            record = {"customer": None, "company": None, "orders": [], "calls": [],
                      "stats": {"total_calls": 0, "last_call": None, "last_staff": None, "avg_sentiment": 0.0}}
            self.data[known] = record
        record["customer"] = dict(record["customer"] or {"email": None, "url": None, "total_spend": None, "order_count": None})
        record["customer"]["name"] = name
        record["company"] = company
        return web.json_response({"success": True, "crm_protected": False,
                                  "contact": {"phone": known, "name": name, "company": company}})

    async def other(self, request):
        """Anything else: recorded, so that tests can tell nobody asked."""
        self.other_requests.append(request.path)
        return web.Response(status=404, reason="Not Found")

    # --- WebSocket ----------------------------------------------------------
    async def ws_calls(self, request):
        if not self.accepting:
            return web.Response(status=503, reason="Service Unavailable")
        if request.query.get("api_key") != self.api_key:
            return web.Response(status=401, reason="Unauthorized")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        self.ws_requests.append({"query": request.query_string, "extension": request.query.get("extension")})
        self.sockets.add(ws)
        ws.extension = request.query.get("extension", "")
        ws.transport_ref = request.transport
        self.first_client.set()
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    try:
                        data = json.loads(msg.data)
                    except ValueError:
                        continue
                    if isinstance(data, dict) and data.get("type") == "ping":
                        self.pings += 1
                        if self.answer_pings:
                            await ws.send_str(json.dumps({"type": "pong"}))
        finally:
            self.sockets.discard(ws)
        return ws

    async def broadcast(self, send):
        for ws in list(self.sockets):
            if not ws.closed:
                await send(ws)
        return len(self.sockets)

    # --- control ------------------------------------------------------------
    async def control(self, request):
        action = request.match_info["action"]
        payload = await request.json() if request.body_exists else {}
        if action == "push":
            # {"event": {...}} sent as JSON text to every client; the answer
            # says when (the monotonic clock, in ms) for the benchmarks.
            sent_ms = time.monotonic() * 1000
            count = await self.broadcast(lambda ws: ws.send_str(json.dumps(payload["event"])))
            return web.json_response({"ok": True, "count": count, "sent_ms": sent_ms})
        elif action == "burst":
            # {"count": 1000, "seconds": 1.0, "extension": "201"}: that many
            # incoming calls from different numbers, spread over the time.
            asyncio.get_running_loop().create_task(self.burst(
                int(payload.get("count", 1000)), float(payload.get("seconds", 1.0)),
                payload.get("extension", "")))
            count = len(self.sockets)
        elif action == "push_text":
            count = await self.broadcast(lambda ws: ws.send_str(payload["text"]))
        elif action == "push_binary":
            count = await self.broadcast(lambda ws: ws.send_bytes(payload["text"].encode()))
        elif action == "close":
            count = await self.broadcast(lambda ws: ws.close(code=payload.get("code", 1000)))
        elif action == "drop":
            # Gone without a closing handshake, as when a network dies.
            count = 0
            for ws in list(self.sockets):
                if ws.transport_ref is not None:
                    ws.transport_ref.abort()
                    count += 1
        elif action == "accept":
            self.accepting = bool(payload.get("on", True))
            count = 0
        elif action == "answer_pings":
            self.answer_pings = bool(payload.get("on", True))
            count = 0
        elif action == "answer":
            # {"status":503,"reason":"...","body":"...","delay_ms":..,"content_type":..,"encoding":..}
            # or {"size": bytes} for a padded context answer, {"endless": true} for one that never ends
            self.next_answers.append(payload)
            count = len(self.next_answers)
        elif action == "context_delay":
            # {"ms": 1000}: every context answer from now on comes that late
            # (a slow server); 0 answers at once again.
            self.context_delay_ms = max(0, int(payload.get("ms", 0)))
            count = 0
        elif action == "state":
            return web.json_response({
                "clients": len(self.sockets),
                "connections": self.ws_requests,
                "requests": self.http_requests,
                "other_requests": self.other_requests,
                "pings": self.pings,
            })
        elif action == "reset":
            self.http_requests.clear()
            self.other_requests.clear()
            self.ws_requests.clear()
            self.next_answers.clear()
            self.context_delay_ms = 0
            self.pings = 0
            self.accepting = True
            self.answer_pings = True
            self.data = dataset()
            count = 0
        else:
            raise web.HTTPNotFound()
        return web.json_response({"ok": True, "count": count})

    async def burst(self, count, seconds, extension):
        batches = max(1, int(seconds * 100))
        per_batch = -(-count // batches)
        sent = 0
        while sent < count:
            for _ in range(min(per_batch, count - sent)):
                event = {"type": "incoming_call", "call_id": "burst-%d" % sent, "extension": extension,
                         "caller_number": "04%08d" % sent, "caller_name": "Caller %d" % sent}
                for ws in list(self.sockets):
                    if not ws.closed:
                        await ws.send_str(json.dumps(event))
                sent += 1
            await asyncio.sleep(seconds / batches)

    async def demo(self):
        numbers = list(self.data.keys())
        # The first caller three seconds after the first client's link is up:
        # a newcomer sees the program connected and waiting, then her. Timed
        # from the server's start instead, a slow start would miss her.
        await self.first_client.wait()
        print("demo: a client connected; the first caller rings in 3 seconds", flush=True)
        await asyncio.sleep(3)
        turn = 0
        while True:
            known = numbers[turn % len(numbers)]
            turn += 1
            for ws in list(self.sockets):
                extension = ws.extension or self.demo_extension or ""
                event = self.sample_event(known, extension)
                print("demo: ringing %s on extension %s" % (known, extension or "(any)"), flush=True)
                await ws.send_str(json.dumps(event))
            await asyncio.sleep(20)


CONTROL = "POST /_control/{push,push_text,push_binary,burst,close,drop,accept,answer_pings,answer,context_delay,reset}, GET /_control/state"


async def main():
    parser = argparse.ArgumentParser(description="Local Tolvane server simulator")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 picks a free one)")
    parser.add_argument("--api-key", default=DEFAULT_KEY, help="the API key clients must present")
    parser.add_argument("--demo", action="store_true",
                        help="ring a sample caller 3 seconds after the first client connects, then every 20 seconds")
    parser.add_argument("--tls-cert", help="serve https and wss with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    args = parser.parse_args()
    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    sim = Simulator(args.api_key)
    # Tests push events and answers of several megabytes through the control API.
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_get("/ws/calls", sim.ws_calls)
    app.router.add_get("/api/v1/context/{number}", sim.get_context)
    app.router.add_post("/api/v1/contacts/quick-add", sim.quick_add)
    app.router.add_route("*", "/_control/{action}", sim.control)
    app.router.add_get("/{tail:.*}", sim.other)

    runner = web.AppRunner(app, handle_signals=True)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port, reuse_address=True, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print("listening on 127.0.0.1:%d" % port, flush=True)
    if args.demo:
        print("demo mode: a sample caller rings 3 seconds after the first client connects, then every 20 seconds."
              " In config.json use", flush=True)
        print('  "threecx_ws_url": "ws://127.0.0.1:%d", "api_base_url": "http://127.0.0.1:%d",' % (port, port), flush=True)
        print('  "api_key": "%s", "my_extension": "<any>"' % args.api_key, flush=True)
        asyncio.get_running_loop().create_task(sim.demo())
    try:
        await asyncio.Event().wait()
    finally:
        await runner.cleanup()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
