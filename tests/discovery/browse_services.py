#!/usr/bin/env python3
"""Browses instrument services over multicast DNS with python3-zeroconf, a querier we did
not write, for two seconds, and prints each as "NAME ADDRESS PORT".

  browse_services.py ADDRESS
"""
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, Zeroconf

TYPES = ["_scpi-raw._tcp.local.", "_vxi-11._tcp.local.", "_hislip._tcp.local."]


class Listener:
    def __init__(self):
        self.found = []

    def add_service(self, zc, kind, name):
        info = zc.get_service_info(kind, name, timeout=1000)
        if info:
            for address in info.parsed_addresses():
                self.found.append(f"{name} {address} {info.port}")

    def update_service(self, zc, kind, name):
        pass

    def remove_service(self, zc, kind, name):
        pass


def main():
    zc = Zeroconf(interfaces=[sys.argv[1]], ip_version=IPVersion.V4Only)
    listener = Listener()
    ServiceBrowser(zc, TYPES, listener)
    time.sleep(2)
    zc.close()
    for line in listener.found:
        print(line, flush=True)


if __name__ == "__main__":
    main()
