// Floor of a save: reads the whole file, writes it to a temporary file beside it, flushes that, renames
// it over the file and flushes the folder.
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
    perror(what);
    return 1;
}

// The whole content of `fd`, its size in `size`; NULL on failure.
static char* read_whole(int fd, size_t* size) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return NULL;
    char* content = malloc((size_t)info.st_size + 1);
    size_t have = 0;
    ssize_t got;
    while (content && (got = read(fd, content + have, (size_t)info.st_size + 1 - have)) > 0)
        have += (size_t)got;
    *size = have;
    return content;
}

static int write_whole(int fd, const char* content, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, content, size);
        if (put <= 0)
            return -1;
        content += put;
        size -= (size_t)put;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    char temporary[4096], folder[4096];
    snprintf(temporary, sizeof temporary, "%s.floor.tmp", path);
    snprintf(folder, sizeof folder, "%s", path);

    const int source = open(path, O_RDONLY);
    if (source < 0)
        return fail(path);
    size_t size = 0;
    char* content = read_whole(source, &size);
    if (!content)
        return fail(path);
    close(source);

    const int target = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (target < 0 || write_whole(target, content, size) != 0 || fsync(target) != 0 || close(target) != 0)
        return fail(temporary);
    if (rename(temporary, path) != 0)
        return fail(path);
    const int directory = open(dirname(folder), O_RDONLY | O_DIRECTORY);
    if (directory < 0 || fsync(directory) != 0)
        return fail(folder);
    close(directory);
    free(content);
    return 0;
}
