/*
 * Wraps a libuv TCP handle for listening and for accepted connections. Create adopts the handle so
 * that it owns itself until it is closed. Bind records success in bound_, which Listen checks.
 * Each incoming connection raises `connection`, whose handler calls Accept to get a new self-owned
 * Tcp on the same loop. Failures go to an `error` signal rather than a return value.
 */
#include "wpi/uv/Tcp.h"

#include <string>

namespace wpi::uv {

int NameToAddr(std::string_view ip, unsigned int port, sockaddr_in* addr) {
  // Empty text binds the any-address.
  std::string text = ip.empty() ? std::string("0.0.0.0") : std::string(ip);
  return uv_ip4_addr(text.c_str(), static_cast<int>(port), addr);
}

Tcp::Tcp(Private) : Stream(reinterpret_cast<uv_stream_t*>(&tcp_)) {}

std::shared_ptr<Tcp> Tcp::Create(Loop& loop) {
  auto tcp = std::make_shared<Tcp>(Private{});
  int result = uv_tcp_init(loop.GetRaw(), &tcp->tcp_);
  if (result < 0) {
    loop.ReportError(result);
    return nullptr;
  }
  // From here the handle holds itself, so the caller may drop the returned pointer.
  tcp->Adopt(tcp);
  return tcp;
}

void Tcp::Bind(const sockaddr& addr, unsigned int flags) {
  int result = uv_tcp_bind(&tcp_, &addr, flags);
  if (result < 0) {
    // A failed rebind clears the flag, so Listen refuses even after an earlier successful bind.
    bound_ = false;
    ReportError(result);
    return;
  }
  bound_ = true;
}

void Tcp::Listen(int backlog) {
  if (!bound_) {
    ReportError(UV_EINVAL);
    return;
  }
  // libuv holds back an address-in-use failure of the bind until here.
  int result = uv_listen(GetRawStream(), backlog, &Tcp::OnConnection);
  if (result < 0) ReportError(result);
}

void Tcp::OnConnection(uv_stream_t* raw, int status) {
  auto* tcp = static_cast<Tcp*>(Handle::FromRaw(reinterpret_cast<uv_handle_t*>(raw)));
  if (tcp == nullptr) return;
  if (status < 0) {
    tcp->ReportError(status);
    return;
  }
  tcp->connection();
}

std::shared_ptr<Tcp> Tcp::Accept() {
  auto client = Create(GetLoopRef());
  if (!client) return nullptr;
  int result = uv_accept(GetRawStream(), client->GetRawStream());
  if (result < 0) {
    ReportError(result);
    // The client was already adopted, so it has to be closed before it can release itself.
    client->Close();
    return nullptr;
  }
  return client;
}

void Tcp::SetNoDelay(bool enable) {
  int result = uv_tcp_nodelay(&tcp_, enable ? 1 : 0);
  if (result < 0) ReportError(result);
}

unsigned int Tcp::GetLocalPort() const {
  sockaddr_storage name{};
  int length = sizeof(name);
  // A failure, or any family other than IPv4 or IPv6, yields 0; the port is converted from network
  // byte order.
  if (uv_tcp_getsockname(&tcp_, reinterpret_cast<sockaddr*>(&name), &length) != 0) return 0;
  if (name.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&name)->sin_port);
  }
  if (name.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&name)->sin6_port);
  }
  return 0;
}

}  // namespace wpi::uv
