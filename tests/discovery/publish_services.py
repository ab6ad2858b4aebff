#!/usr/bin/env python3
"""Publishes instrument services over multicast DNS with python3-zeroconf, an announcer we
did not write, until its standard input ends.

  publish_services.py ADDRESS HOSTNAME TYPE:INSTANCE:PORT...

e.g. publish_services.py 10.1.2.3 sim1 _hislip._tcp:sim1:4880 _scpi-raw._tcp:sim1:5025
Prints "published" once every service is registered.
"""
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    address, host = sys.argv[1], sys.argv[2]
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    infos = []
    for entry in sys.argv[3:]:
        kind, instance, port = entry.split(":")
        info = ServiceInfo(f"{kind}.local.", f"{instance}.{kind}.local.",
                           addresses=[socket.inet_aton(address)], port=int(port),
                           properties={"txtvers": "1"}, server=f"{host}.local.")
        zc.register_service(info)
        infos.append(info)
    print("published", flush=True)
    sys.stdin.read()
    for info in infos:
        zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
