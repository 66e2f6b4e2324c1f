// hold-exclusively: the other program of a real-kernel case. Opens a block device the way a
// burning program or a second updater holds a drive (read-only, non-blocking, exclusive), says
// so on standard output, and keeps it until it is killed.
//
//   hold-exclusively /dev/srN
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold-exclusively /dev/srN\n");
        return 64;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "hold-exclusively: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    for (;;) ::pause();
}
