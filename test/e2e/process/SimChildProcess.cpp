/*
 * Runs a program as a child process whose standard input, output and error are pipes held by this
 * object. The constructor builds argv and a filtered environment before fork, so the child only
 * redirects its descriptors and calls execve. Collect polls both read pipes, appends what arrives
 * to output_ and error_, and closes a pipe at end of stream. WaitFor and WaitForExit loop on
 * Collect until their deadline. The destructor kills and reaps a child whose exit it has not seen,
 * then closes the descriptors that are still open.
 */
#include "SimChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ztk::e2e {

namespace {

// Matches by prefix including the '=', so a variable such as ZTK_SIMBUS_CANDLE_X is kept.
bool IsRemovedVariable(const char* entry) {
  for (const char* name : {"ZTK_SIMBUS_CANDLE=", "ZTK_SIMBUS_PCAN=", "DISPLAY="})
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  return false;
}

}  // namespace

SimChildProcess::SimChildProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& extraEnvironment) {
  int input[2], output[2], error[2];
  // With O_CLOEXEC, no pipe end survives execve except the copies dup2 places on 0, 1 and 2,
  // because dup2 does not copy the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::pipe2(error, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  // Removed names are filtered from the inherited environment only, so the same name given in
  // extraEnvironment still reaches the child.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!IsRemovedVariable(*entry)) environment.emplace_back(*entry);
  for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
  // Built before fork so the child needs no allocation; the pointers borrow program, args and
  // environment, which outlive the execve.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::dup2(error[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  // The child's pipe ends are closed above, so a read here sees end of stream once the child and
  // any descendants close theirs.
  input_ = input[1];
  outputPipe_ = output[0];
  errorPipe_ = error[0];
  ::signal(SIGPIPE, SIG_IGN);
}

SimChildProcess::~SimChildProcess() {
  // A set exitCode_ means WaitForExit already reaped the child; otherwise it is killed and reaped
  // here.
  if (!exitCode_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {input_, outputPipe_, errorPipe_})
    if (fd >= 0) ::close(fd);
}

void SimChildProcess::Write(const std::string& bytes) {
  // A single write call, whose result is ignored; with SIGPIPE ignored, writing to an exited child
  // fails instead of ending the test process.
  [[maybe_unused]] ssize_t written = ::write(input_, bytes.data(), bytes.size());
}

void SimChildProcess::Collect(std::chrono::milliseconds timeout) {
  pollfd waits[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
  // Returns without reading on timeout or poll error. poll skips negative descriptors, so a stream
  // already at its end is simply passed over.
  if (::poll(waits, 2, static_cast<int>(timeout.count())) <= 0) return;
  std::string* targets[2] = {&output_, &error_};
  for (int i = 0; i < 2; ++i) {
    if (waits[i].fd < 0 || waits[i].revents == 0) continue;
    // At most 4096 bytes per stream per call; callers loop for more.
    char bytes[4096];
    ssize_t got = ::read(waits[i].fd, bytes, sizeof(bytes));
    if (got > 0) {
      targets[i]->append(bytes, static_cast<size_t>(got));
    } else {
      // End of the stream: stop watching it.
      ::close(waits[i].fd);
      (i == 0 ? outputPipe_ : errorPipe_) = -1;
    }
  }
}

bool SimChildProcess::WaitFor(const std::string& stream, const std::string& text,
                              std::chrono::milliseconds timeout) {
  // Any stream name other than "output" selects standard error.
  const std::string& seen = stream == "output" ? output_ : error_;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (seen.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Both pipes at end of stream: the text can no longer arrive.
    if (outputPipe_ < 0 && errorPipe_ < 0) return false;
    // Slices of at most 50 ms keep the deadline checked often.
    Collect(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

bool SimChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor("output", text, timeout);
}

bool SimChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor("error", text, timeout);
}

std::optional<int> SimChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by a signal maps to 128 plus the signal number; for example, SIGKILL (9)
      // gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Reading while waiting keeps the child from blocking on a full pipe.
    Collect(std::chrono::milliseconds(10));
  }
  // What is left in the pipes once the process has gone (a descendant may hold them longer).
  for (int round = 0; round < 20 && (outputPipe_ >= 0 || errorPipe_ >= 0); ++round)
    Collect(std::chrono::milliseconds(100));
  // Up to 20 rounds of 100 ms each, about 2 seconds, stopping early once both streams have ended.
  return exitCode_;
}

}  // namespace ztk::e2e
