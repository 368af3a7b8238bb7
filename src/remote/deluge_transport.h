// The connection to a Deluge daemon: TCP, TLS over it, and the daemon's
// frames over that. Every wait is bounded, so a silent or slow server ends
// a call with an error instead of a hang.
//
// Trust: the daemon serves a certificate it made for itself ("Deluge
// Daemon", signed by itself), which no store vouches for. The connection is
// taken when the chain verifies against the system's store (or the one
// SSL_CERT_FILE names) for the host name, or when the daemon's certificate
// is, byte for byte, one the caller pins: one in SSL_CERT_FILE, or the
// local daemon's own ssl/daemon.cert. Verification is never turned off.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zarvel {

/// The DER bytes of each certificate in the PEM file at `path`; none when
/// the file cannot be read or holds none.
[[nodiscard]] std::vector<std::string> ReadPemCertificates(const std::string& path);

class DelugeTransport {
 public:
  /// Connects to host:port and completes the TLS handshake, trusting
  /// `pinned` (DER certificates) besides the store. Fails with
  /// kUnreachable (no such host, refused, timed out), kTlsFailed (the
  /// handshake failed or the certificate is not trusted) or kNotTheClient
  /// (the server does not answer in TLS).
  [[nodiscard]] static Result<std::unique_ptr<DelugeTransport>> Open(
      const std::string& host, int port, const std::vector<std::string>& pinned);

  ~DelugeTransport();
  DelugeTransport(const DelugeTransport&) = delete;
  DelugeTransport& operator=(const DelugeTransport&) = delete;

  /// Sends one message (rencode bytes) in its frame.
  [[nodiscard]] Status SendMessage(std::string_view message);

  /// The next message from the daemon (rencode bytes), its frame read and
  /// inflated within the bounds of deluge_frame.h.
  [[nodiscard]] Result<std::string> ReceiveMessage();

  /// The socket and TLS session (deluge_transport.cpp).
  struct Channel;

 private:
  explicit DelugeTransport(std::unique_ptr<Channel> channel);
  std::unique_ptr<Channel> channel_;
};

}  // namespace zarvel
