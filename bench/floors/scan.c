// Floor of a no-change pass: reads the file in 1 MiB pieces and finds every line end with memchr.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { PIECE = 1 << 20 };

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    char* piece = malloc(PIECE);
    if (fd < 0 || !piece) {
        perror(argv[1]);
        return 1;
    }
    unsigned long lines = 0;
    ssize_t got;
    while ((got = read(fd, piece, PIECE)) > 0) {
        const char* end = piece + got;
        for (const char* at = piece; (at = memchr(at, '\n', (size_t)(end - at))) != NULL; at++)
            lines++;
    }
    if (got < 0) {
        perror(argv[1]);
        return 1;
    }
    // Printed, so that the count (and the search) cannot be optimised away.
    printf("%lu\n", lines);
    free(piece);
    close(fd);
    return 0;
}
