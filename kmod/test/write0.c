/*
 * write0 FILE: opens FILE for writing as a shell's '>' does and makes one
 * write(2) of zero bytes, which no shell command makes (echo -n and printf
 * '' write nothing at all). Prints "write0: write error: TEXT" and exits 1
 * when the write fails.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int fd;

	if (argc != 2) {
		fprintf(stderr, "usage: write0 FILE\n");
		return 2;
	}
	fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (fd < 0) {
		fprintf(stderr, "write0: can't create %s: %s\n", argv[1],
			strerror(errno));
		return 1;
	}
	if (write(fd, "", 0) < 0) {
		fprintf(stderr, "write0: write error: %s\n", strerror(errno));
		return 1;
	}
	return close(fd) ? 1 : 0;
}
