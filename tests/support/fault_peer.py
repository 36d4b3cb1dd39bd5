#!/usr/bin/python3
"""A misbehaving server in front of the simulator, for tests of the transports.

It listens on one port of 127.0.0.1 and relays each connection to the
simulator (--upstream PORT), or mistreats it as told. The first line it prints
is "listening on 127.0.0.1:<port>"; then, per connection, "connection <n>:
<behaviour>" when it is accepted and "connection <n> ended" once it is over
(for stall, half_close and ws_close_frame: once the client has closed it).

Commands, one per line on standard input, each answered by "ok":
  play B1 [B2 ...]   the next connections get B1, B2, ... in turn; the last
                     one named stays for all later connections

Behaviours (the same for the HTTP API and the WebSocket link):
  pass               relayed as it is
  reset_at_connect   accepted, then closed at once with a reset (SO_LINGER 0)
  reset_mid_request  a few bytes of the request read, then a reset
  reset_mid_answer   the request relayed; half of the answer's head passed on,
                     then a reset
  reset_after_head   the request relayed; the answer's whole head passed on,
                     then a reset before any of its body
  reset_mid_body     the request relayed; the answer's head and half of its
                     body passed on, then a reset
  half_close         the request read, then the writing side shut down: the
                     client reads the end of the stream and no answer
  one_byte           relayed, the answer in one-byte pieces: slow, but whole
  stall              the request read, then nothing, for as long as the
                     client waits
  ws_close_frame     the WebSocket handshake relayed, then a close frame
                     while the TCP connection stays open
"""

import argparse
import asyncio
import re
import socket
import struct
import sys

BEHAVIOURS = {
    "pass",
    "reset_at_connect",
    "reset_mid_request",
    "reset_mid_answer",
    "reset_after_head",
    "reset_mid_body",
    "half_close",
    "one_byte",
    "stall",
    "ws_close_frame",
}

# Long enough for a header block to show, short enough for a test.
ONE_BYTE_GAP = 0.001
# What was passed on reaches the client before the reset: a reset discards
# whatever the kernel had not sent yet.
BEFORE_RESET = 0.05


def say(text):
    print(text, flush=True)


def reset(writer):
    """Close with a reset rather than an orderly end."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


async def read_head(reader):
    """Whatever arrives first of a request (at least one byte), or b"" at its end."""
    return await reader.read(65536)


async def drain_until_closed(reader):
    try:
        while await reader.read(65536):
            pass
    except (ConnectionError, OSError):
        pass


class Peer:
    def __init__(self, upstream):
        self.upstream = upstream
        self.plan = ["pass"]
        self.count = 0

    def next_behaviour(self):
        behaviour = self.plan[0]
        if len(self.plan) > 1:
            self.plan.pop(0)
        return behaviour

    async def handle(self, reader, writer):
        self.count += 1
        number = self.count
        behaviour = self.next_behaviour()
        say(f"connection {number}: {behaviour}")
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await getattr(self, "play_" + behaviour)(reader, writer)
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            pass
        finally:
            if not writer.transport.is_closing():
                writer.transport.abort()
            say(f"connection {number} ended")

    async def open_upstream(self):
        return await asyncio.open_connection("127.0.0.1", self.upstream)

    async def relay(self, reader, writer, one_byte=False):
        up_reader, up_writer = await self.open_upstream()

        async def upward():
            try:
                while data := await reader.read(65536):
                    up_writer.write(data)
                    await up_writer.drain()
            finally:
                up_writer.close()

        async def downward():
            try:
                while data := await up_reader.read(65536):
                    if one_byte:
                        for i in range(len(data)):
                            writer.write(data[i : i + 1])
                            await writer.drain()
                            await asyncio.sleep(ONE_BYTE_GAP)
                    else:
                        writer.write(data)
                        await writer.drain()
            finally:
                writer.close()

        await asyncio.gather(upward(), downward(), return_exceptions=True)

    async def forward_head(self, reader):
        """Relays the request upstream and returns the upstream connection and
        the head of its answer (up to and with the blank line)."""
        request = await read_head(reader)
        up_reader, up_writer = await self.open_upstream()
        up_writer.write(request)
        await up_writer.drain()
        head = await up_reader.readuntil(b"\r\n\r\n")
        return up_reader, up_writer, head

    async def play_pass(self, reader, writer):
        await self.relay(reader, writer)

    async def play_one_byte(self, reader, writer):
        await self.relay(reader, writer, one_byte=True)

    async def play_reset_at_connect(self, reader, writer):
        reset(writer)

    async def play_reset_mid_request(self, reader, writer):
        await reader.read(10)
        reset(writer)

    async def play_reset_mid_answer(self, reader, writer):
        _, up_writer, head = await self.forward_head(reader)
        writer.write(head[: len(head) // 2])
        await writer.drain()
        up_writer.close()
        reset(writer)

    async def play_reset_after_head(self, reader, writer):
        _, up_writer, head = await self.forward_head(reader)
        writer.write(head)
        await writer.drain()
        await asyncio.sleep(BEFORE_RESET)
        up_writer.close()
        reset(writer)

    async def play_reset_mid_body(self, reader, writer):
        up_reader, up_writer, head = await self.forward_head(reader)
        match = re.search(rb"^content-length:\s*(\d+)", head, re.IGNORECASE | re.MULTILINE)
        body = await up_reader.readexactly(int(match.group(1))) if match else await up_reader.read(65536)
        writer.write(head + body[: len(body) // 2])
        await writer.drain()
        await asyncio.sleep(BEFORE_RESET)
        up_writer.close()
        reset(writer)

    async def play_half_close(self, reader, writer):
        await read_head(reader)
        writer.write_eof()
        await drain_until_closed(reader)

    async def play_stall(self, reader, writer):
        await read_head(reader)
        await drain_until_closed(reader)

    async def play_ws_close_frame(self, reader, writer):
        _, up_writer, head = await self.forward_head(reader)
        writer.write(head)
        # Close, status 1000, and the TCP connection left open: ending it is
        # up to the client.
        writer.write(b"\x88\x02\x03\xe8")
        await writer.drain()
        up_writer.close()
        await drain_until_closed(reader)


async def commands(peer):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        words = line.decode().split()
        if not words:
            continue
        if words[0] == "play" and len(words) > 1 and all(w in BEHAVIOURS for w in words[1:]):
            peer.plan = words[1:]
            say("ok")
        else:
            say(f"error: unknown command {line.decode().strip()!r}")
    # Standard input closed: the test is over.


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", type=int, required=True, help="the simulator's port")
    args = parser.parse_args()
    peer = Peer(args.upstream)
    server = await asyncio.start_server(peer.handle, "127.0.0.1", 0)
    say(f"listening on 127.0.0.1:{server.sockets[0].getsockname()[1]}")
    async with server:
        await commands(peer)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
