#pragma once
// A child process for the simulated-bus end-to-end tests: its standard input is a pipe we write
// to, its standard output and error are pipes we read, and it is killed if still running when
// the object goes.

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ztk::e2e {

class SimChildProcess {
 public:
  // Starts program with args. The environment is ours without the simulated-bus variables and
  // without DISPLAY (the program must not see the desktop's keyboard), plus extraEnvironment.
  SimChildProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extraEnvironment = {});
  ~SimChildProcess();
  SimChildProcess(const SimChildProcess&) = delete;
  SimChildProcess& operator=(const SimChildProcess&) = delete;

  void Write(const std::string& bytes);

  // Waits until standard output (or error) holds text; false after timeout.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);

  // The exit code once the process has ended, or nothing after timeout. Reads the rest of its
  // output meanwhile.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // Reads what is waiting on both pipes, for at most timeout.
  void Collect(std::chrono::milliseconds timeout);

  const std::string& Output() const { return output_; }
  const std::string& Error() const { return error_; }

 private:
  bool WaitFor(const std::string& stream, const std::string& text,
               std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int input_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  std::string output_;
  std::string error_;
  std::optional<int> exitCode_;
};

// A fresh folder for one test's bus socket, removed with everything in it at the end.
class BusDirectory {
 public:
  BusDirectory() {
    char pattern[] = "/tmp/ztk-e2e-bus-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~BusDirectory() { std::filesystem::remove_all(path_); }
  BusDirectory(const BusDirectory&) = delete;
  BusDirectory& operator=(const BusDirectory&) = delete;
  std::string Socket() const { return (path_ / "bus.sock").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ztk::e2e
