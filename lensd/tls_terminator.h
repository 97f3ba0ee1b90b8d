#ifndef VV_LENSD_TLS_TERMINATOR_H
#define VV_LENSD_TLS_TERMINATOR_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

// HTTPS on the service's address: each connection's TLS is ended here (Boost.Asio's OpenSSL
// stream, with the certificate and key from the config) and its bytes are carried to and from
// the plain HTTP server listening on the loopback, so the server, its WebSocket and its stream
// serve both alike. The plain server names the client by its own address (PeerAddress).
class TlsTerminator {
  public:
    // Reads the certificate (chain) and key; nullptr with *error when either is wrong.
    static std::shared_ptr<TlsTerminator> Make(boost::asio::io_context& io, const std::string& certificate,
                                               const std::string& key, std::string* error);
    virtual ~TlsTerminator() = default;

    // Listens on outside and carries each connection to inside; false with *error.
    virtual bool Listen(const boost::asio::ip::tcp::endpoint& outside,
                        const boost::asio::ip::tcp::endpoint& inside, std::string* error) = 0;
    virtual boost::asio::ip::tcp::endpoint LocalEndpoint() const = 0;
    virtual void Stop() = 0;
};

// The client's address for a connection the plain server accepted: the one behind the
// terminator where it came from there, else the connection's own.
std::string PeerAddress(const boost::asio::ip::tcp::endpoint& remote);

#endif
