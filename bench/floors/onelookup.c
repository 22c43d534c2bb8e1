// Floor of the lookups: one IPv4 lookup of the name given, however it ends (a silent server's name
// costs the resolver's timeout).
#include <netdb.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = NULL;
    const int status = getaddrinfo(argv[1], NULL, &hints, &found);
    printf("%s: %s\n", argv[1], status == 0 ? "found" : gai_strerror(status));
    if (found)
        freeaddrinfo(found);
    return 0;
}
