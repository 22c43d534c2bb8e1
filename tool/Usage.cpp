// The usage text, line by line.
#include "tool/Usage.h"

#if defined(_WIN32)
#define NX_DEFAULT_HOSTS_LINE "If no host file name is specified the Windows standard location is used."
#else
#define NX_DEFAULT_HOSTS_LINE "If no host file name is specified the standard location /etc/hosts is used."
#endif

const char UsageText[] =
    "\r\n"
    "Wayfindermark 1.0\r\n"
    "\r\n"
    "Usage:\r\n"
    "Wayfindermark [-f hostfilename]\r\n"
    "\r\n"
    "Wayfindermark reads a hosts file and automatically updates IP address entries that are specifically "
    "marked.\r\n" NX_DEFAULT_HOSTS_LINE "\r\n"
    "If any auto-IP addresses changed the hosts file is written back to disk. This will require "
    "administrative permissions in most cases!\r\n"
    "\r\n"
    "Lines that should be updated have to follow this format:\r\n"
    "1.2.3.4 # Wayfindermark: hostname1 [hostname2 ...]\r\n"
    "\r\n"
    "For each line, the list of host names is evaluated in the given order. The first host to successfully "
    "resolve to an IP address is used as the new IP address for this line.\r\n"
    "\r\n"
    "What is this good for?\r\n"
    "If you use servers that are reachable through differing names depending on your location, Wayfindermark "
    "is for you.\r\n"
    "An intranet web site, for example, may be reachable as intranet while you are on-site and as "
    "intranet.example.com while you are on the road.\r\n"
    "Or a server at home may be reachable from outside only through a dynamic-DNS service or a similar "
    "service. In such a scenario \r\n"
    "you might add an entry like this to your hosts file:\r\n"
    "1.2.3.4 myserver # Wayfindermark: homeserver homeserver.ddns.example\r\n"
    "Every time Wayfindermark runs, it finds the first working alias and updates the IP address, so that "
    "your server can be reached as myserver from everywhere.\r\n";
