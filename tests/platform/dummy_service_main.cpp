// A stand-in service: runs until SIGTERM (or, with "--ignore-term", until killed).
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
}
