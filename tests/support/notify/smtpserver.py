# A real SMTP server for the notification tests (aiosmtpd): listens on a
# free port of 127.0.0.1, prints it, and writes each mail received to
# <folder>/<n>.eml (whole or not at all), with the time it arrived as
# <n>.time (seconds since the epoch). Run by /usr/bin/python3.
import asyncio
import os
import sys
import time

from aiosmtpd.smtp import SMTP


class Keep:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        arrived = time.time()
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".part", "wb") as out:
            out.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            for rcpt in envelope.rcpt_tos:
                out.write(b"X-Envelope-To: " + rcpt.encode() + b"\r\n")
            out.write(envelope.original_content or envelope.content)
        with open(base + ".time", "w") as out:
            out.write("%.6f\n" % arrived)
        os.rename(base + ".part", base + ".eml")
        return "250 OK"


async def main(folder):
    loop = asyncio.get_running_loop()
    handler = Keep(folder)
    server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main(sys.argv[1]))
