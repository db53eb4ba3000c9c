// Telling an empty message from a hang-up on a packet socket (POSIX only: Windows has no
// SOCK_SEQPACKET sockets).
#include <poll.h>

#include "BusRecord.h"

namespace ztk::sim {

bool PeerHasHungUp(int socket) {
  pollfd wait{socket, POLLRDHUP, 0};
  int ready = ::poll(&wait, 1, 0);
  return ready < 0 || (ready == 1 && (wait.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0);
}

}  // namespace ztk::sim
