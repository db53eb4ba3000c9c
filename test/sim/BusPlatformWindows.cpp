/*
 * Gives the Windows form of the bus platform: packet sockets are reported as missing, the listener
 * is TCP, and temporary folders get random numeric names.
 */
#include <stdlib.h>

#include <random>
#include <stdexcept>

#include "BusPlatform.h"

namespace ztk::sim {

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
  std::random_device seed;
  // create_directory returns false when the name already exists, so up to 100 random names are
  // tried before the error is thrown.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) return path;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

void SetBusVariable(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
}

void ClearBusVariable(const char* name) {
  ::_putenv_s(name, "");  // an empty value removes the variable
}

bool PacketSocketsAvailable() {
  return false;
}

// The folder is not used, since the TCP listener needs no file.
std::unique_ptr<BusListener> ListenForProgram(const std::filesystem::path& /*directory*/) {
  return BusListener::ListenTcp(0);
}

}  // namespace ztk::sim
