// A stand-in for the monitor in the harness's own tests: it shows how the
// installation fixture started it and then waits to be stopped.
//
//   <argv0> [args...]          write "<dir of argv0>/standin.argv" (argv[0],
//                              the arguments, then "cwd=", "host=" and
//                              "record=" lines), print one line on stdout
//                              and one on stderr, wait for a signal
//   <argv0> --ignore-term      the same, but SIGTERM is ignored
//   <argv0> --udp-echo PORT    the same, then bind UDP PORT on any address,
//                              create "<dir>/standin.ready" and answer
//                              each datagram with its own bytes
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string DirOf(const char* path) {
    std::string p(path);
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

int EchoLoop(const std::string& dir, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("standin: bind");
        return 2;
    }
    WriteText(dir + "/standin.ready", "ready\n");
    for (;;) {
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        sendto(fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    // Before anything a test waits for, so a SIGTERM sent as soon as the
    // output shows is already ignored.
    if (argc >= 2 && std::strcmp(argv[1], "--ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    std::string dir = DirOf(argv[0]);
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    utsname u{};
    uname(&u);
    const char* record = std::getenv("KVX_SHUTDOWN_RECORD");
    const char* extra = std::getenv("KVX_STANDIN_EXTRA");
    text += std::string("cwd=") + cwd + "\n";
    text += std::string("host=") + u.nodename + "\n";
    text += std::string("record=") + (record ? record : "") + "\n";
    text += std::string("extra=") + (extra ? extra : "") + "\n";
    // Written under a temporary name and renamed, so a reader never sees
    // half of it.
    if (!WriteText(dir + "/standin.argv.tmp", text) ||
        std::rename((dir + "/standin.argv.tmp").c_str(), (dir + "/standin.argv").c_str()) != 0)
        return 2;
    std::printf("standin stdout\n");
    std::fflush(stdout);
    std::fprintf(stderr, "standin stderr\n");

    if (argc >= 3 && std::strcmp(argv[1], "--udp-echo") == 0)
        return EchoLoop(dir, std::atoi(argv[2]));
    for (;;) pause();
}
