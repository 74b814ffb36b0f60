#include "tests/support/test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/clock.h"

extern char** environ;

namespace kvx::test {

Clock::time_point DeadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(const std::function<bool()>& done, Clock::time_point deadline, int pollMs) {
    if (pollMs < 1) pollMs = 1;
    for (;;) {
        if (done()) return true;
        int left = MsLeft(deadline);
        if (left == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < pollMs ? left : pollMs));
    }
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    return WaitFor(done, DeadlineIn(timeoutMs), pollMs);
}

namespace {
void KeepVariable(const char* name, std::string& saved, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    if (had) saved = v;
}

void PutBackVariable(const char* name, const std::string& saved, bool had) {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
}
}  // namespace

ScopedTimeScale::ScopedTimeScale(int scale) {
    KeepVariable("KVX_TIME_SCALE", savedScale_, hadScale_);
    KeepVariable("KVX_TIME_ORIGIN", savedOrigin_, hadOrigin_);
    setenv("KVX_TIME_SCALE", std::to_string(scale).c_str(), 1);
    setenv("KVX_TIME_ORIGIN", std::to_string(static_cast<long long>(std::time(nullptr))).c_str(),
           1);
    ReloadTimeScale();
}

ScopedTimeScale::~ScopedTimeScale() {
    PutBackVariable("KVX_TIME_SCALE", savedScale_, hadScale_);
    PutBackVariable("KVX_TIME_ORIGIN", savedOrigin_, hadOrigin_);
    ReloadTimeScale();
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return true;
}

int CountOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

std::string ReadFileText(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool WriteFileBytes(const std::string& path, const void* data, std::size_t size, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // O_CREAT's mode is cut by the umask; tests ask for exact modes.
    bool ok = fchmod(fd, mode) == 0;
    return close(fd) == 0 && ok;
}

bool WriteFileText(const std::string& path, const std::string& text, mode_t mode) {
    return WriteFileBytes(path, text.data(), text.size(), mode);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

long FileSizeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    auto keyOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const std::string& o : overrides) replaced = replaced || keyOf(o) == keyOf(entry);
        if (!replaced) env.push_back(entry);
    }
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < overrides.size(); ++j)
            later = later || keyOf(overrides[j]) == keyOf(overrides[i]);
        if (!later) env.push_back(overrides[i]);
    }
    return env;
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               std::string& output, int timeoutMs) {
    output.clear();
    if (argv.empty()) return -1;
    std::vector<std::string> envStore = EnvironmentWith(extraEnv);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    std::vector<char*> args;
    for (std::string& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 2);
        }
        dup2(pipefd[1], 1);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(pipefd[1]);
    output.clear();
    Clock::time_point deadline = DeadlineIn(timeoutMs);
    bool timedOut = false;
    for (;;) {
        pollfd pfd{pipefd[0], POLLIN, 0};
        int left = MsLeft(deadline);
        int r = poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            timedOut = true;
            break;
        }
        char buf[512];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < 4096) output.append(buf, static_cast<std::size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    if (timedOut) kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return timedOut ? -1 : status;
}

}  // namespace kvx::test
