#!/bin/sh
# NetworkManager dispatcher hook: refreshes the marked hosts entries after every connection change.
# Install as /etc/NetworkManager/dispatcher.d/90-wayfindermark (root, mode 755).
case "$2" in
up | down | vpn-up | vpn-down | connectivity-change)
    /usr/local/bin/wayfindermark 2>&1 | logger -t wayfindermark
    ;;
esac
