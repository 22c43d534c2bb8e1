// Floor of the probes: one TCP connection attempt to the IPv4 address and port given, waiting at most the
// milliseconds given for it to complete (a port that never answers costs the whole wait), then closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT MILLISECONDS\n", argv[0]);
        return 2;
    }
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &target.sin_addr) != 1) {
        fprintf(stderr, "%s: no IPv4 address\n", argv[1]);
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        perror("socket");
        return 1;
    }
    int ready = 1;
    if (connect(fd, (const struct sockaddr*)&target, sizeof target) != 0) {
        struct pollfd waiting = {fd, POLLOUT, 0};
        ready = poll(&waiting, 1, atoi(argv[3]));
    }
    printf("%s:%s: %s\n", argv[1], argv[2], ready > 0 ? "answered or refused" : "no answer");
    close(fd);
    return 0;
}
