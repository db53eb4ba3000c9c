#pragma once
// What the simulated bus and its tests need of the platform: a private folder, the environment
// variables that point the program's layer at the bus, and the listener the in-process bus uses
// (a UNIX packet socket in the folder on POSIX, TCP on 127.0.0.1 on Windows, which has no packet
// sockets).

#include <filesystem>
#include <memory>
#include <string>

#include "BusEndpoint.h"

namespace ztk::sim {

// A new empty folder under the temporary folder. Throws std::runtime_error.
std::filesystem::path MakeTemporaryDirectory(const std::string& prefix);

void SetBusVariable(const char* name, const std::string& value);
void ClearBusVariable(const char* name);

// Whether BusListener::ListenUnix works here.
bool PacketSocketsAvailable();

// The in-process bus's listener; directory is a private folder it may use.
std::unique_ptr<BusListener> ListenForProgram(const std::filesystem::path& directory);

}  // namespace ztk::sim
