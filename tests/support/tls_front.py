#!/usr/bin/env python3
"""The TLS side of the Windows suite's https test servers, run beside Wine by scripts/test-windows.

The Winsock test server (http_server_windows.cpp) speaks plain HTTP. A test that wants it on https
connects to this front's control port and sends the server's port and a newline; the front listens
on a new port of 127.0.0.1, answers that port and a newline, and carries every connection made to
it, decrypted with the certificate in tests/support/tls, to the test server. When the control
connection closes the new port closes too.

    tls_front.py PORT_FILE     writes the control port into PORT_FILE once it listens

A control line "PORT tls1.0" asks for a front that speaks TLS 1.0 and nothing newer.
"""
import os
import socket
import ssl
import sys
import threading

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (dst,):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def carry(context, client, target):
    try:
        tls = context.wrap_socket(client, server_side=True)
    except (OSError, ssl.SSLError):
        client.close()
        return
    try:
        plain = socket.create_connection(("127.0.0.1", target))
    except OSError:
        tls.close()
        return
    back = threading.Thread(target=pump, args=(plain, tls), daemon=True)
    back.start()
    pump(tls, plain)
    back.join()
    tls.close()
    plain.close()


def old_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # TLS 1.0 needs the lowest security level of this OpenSSL.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1
    context.load_cert_chain(os.path.join(HERE, "server.pem"), os.path.join(HERE, "server.key"))
    return context


def front(context, control):
    line = b""
    while not line.endswith(b"\n"):
        piece = control.recv(1)
        if not piece:
            control.close()
            return
        line += piece
    words = line.split()
    target = int(words[0])
    if words[1:] == [b"tls1.0"]:
        context = old_context()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(socket.SOMAXCONN)
    control.sendall(b"%d\n" % listener.getsockname()[1])

    def accept():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=carry, args=(context, client, target), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    while control.recv(1):
        pass
    listener.close()
    control.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(HERE, "server.pem"), os.path.join(HERE, "server.key"))
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(socket.SOMAXCONN)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        control, _ = server.accept()
        threading.Thread(target=front, args=(context, control), daemon=True).start()


if __name__ == "__main__":
    main()
