/*
 * Accepts TLS clients and carries their decrypted traffic to a plain server, which needs no TLS of
 * its own. Terminator owns the certificate and the listening socket and makes a Tunnel for each
 * client; a Tunnel does the handshake, connects inside and then copies both ways. To the plain
 * server these connections come from a local address, so each Tunnel records its client in peers
 * under its local port, and PeerAddress looks the real address up there. The pending asynchronous
 * calls hold shared pointers, which keep the objects alive.
 */
#include "tls_terminator.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <map>
#include <mutex>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Without a limit, a client that connects and then says nothing would hold its socket for good.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// The size of one buffer. A tunnel has one for each direction, so it takes 128 KiB for as long as
// it lives.
constexpr std::size_t kChunk = 64 * 1024;

// The terminator's connections to the plain server, by their local port: whose they are.
std::mutex peersMutex;
// Guarded by peersMutex. An entry is added before its tunnel connects inside and removed when the
// tunnel is destroyed.
std::map<unsigned short, std::string> peers;

// One client's connection: TLS outside, plain inside, carried both ways until either ends.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
  public:
    Tunnel(tcp::socket socket, ssl::context& context, tcp::endpoint inside)
        : outside_(std::move(socket), context), inside_(outside_.get_executor()),
          timer_(outside_.get_executor()), insideEndpoint_(inside) {
        ErrorCode ignored;
        // Read now, while the socket is still connected. If the client has already gone, the error
        // is swallowed and the address is that of an empty endpoint.
        client_ = outside_.next_layer().remote_endpoint(ignored).address().to_string();
    }

    ~Tunnel() {
        std::lock_guard<std::mutex> lock(peersMutex);
        const auto found = peers.find(localPort_);
        // The port is 0 if the tunnel never got as far as binding. The socket was closed before
        // this runs, so the system may have given the port to a newer tunnel; an entry that names
        // another client is that tunnel's and stays.
        if (localPort_ != 0 && found != peers.end() && found->second == client_) {
            peers.erase(found);
        }
    }

    // Runs the steps one after another: handshake, bind, record, connect, then both copying loops.
    // A failure at any of them closes the tunnel. It needs a shared_ptr to the tunnel to exist
    // already, because of shared_from_this.
    void Start() {
        timer_.expires_after(kHandshakeTimeout);
        timer_.async_wait([self = shared_from_this()](ErrorCode error) {
            // Cancelling the timer also runs this handler, but with an error set; only a timer
            // that truly ran out closes the tunnel.
            if (!error) {
                self->Close();
            }
        });
        outside_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](ErrorCode error) {
            self->timer_.cancel();
            if (error) {
                return self->Close();
            }
            // Named before connecting: the plain server asks as soon as it accepts.
            ErrorCode code;
            self->inside_.open(self->insideEndpoint_.protocol(), code);
            if (!code) {
                // Port 0 lets the system choose one. Binding explicitly makes the port known
                // before the connection is made, which the entry in peers depends on.
                self->inside_.bind(tcp::endpoint(self->insideEndpoint_.address(), 0), code);
            }
            if (code) {
                return self->Close();
            }
            self->localPort_ = self->inside_.local_endpoint(code).port();
            {
                std::lock_guard<std::mutex> lock(peersMutex);
                peers[self->localPort_] = self->client_;
            }
            self->inside_.async_connect(self->insideEndpoint_, [self](ErrorCode error) {
                if (error) {
                    return self->Close();
                }
                ErrorCode ignored;
                self->inside_.set_option(tcp::no_delay(true), ignored);
                self->FromOutside();
                self->FromInside();
            });
        });
    }

  private:
    // Each read starts only after the write before it has finished, so the one buffer is never
    // overwritten while in use, and a slow receiver slows the sender down. FromInside does the
    // same the other way with its own buffer.
    void FromOutside() {
        outside_.async_read_some(asio::buffer(up_), [self = shared_from_this()](ErrorCode error, std::size_t n) {
            // The end of the stream arrives as an error too, so either side finishing ends both
            // directions.
            if (error) {
                return self->Close();
            }
            asio::async_write(self->inside_, asio::buffer(self->up_, n), [self](ErrorCode error, std::size_t) {
                if (error) {
                    return self->Close();
                }
                self->FromOutside();
            });
        });
    }

    void FromInside() {
        inside_.async_read_some(asio::buffer(down_), [self = shared_from_this()](ErrorCode error, std::size_t n) {
            if (error) {
                return self->Close();
            }
            asio::async_write(self->outside_, asio::buffer(self->down_, n), [self](ErrorCode error, std::size_t) {
                if (error) {
                    return self->Close();
                }
                self->FromInside();
            });
        });
    }

    // Closing both sockets makes the other direction's pending call fail, which drops its hold on
    // the tunnel. That failure leads here a second time, where the errors of sockets already
    // closed are ignored.
    void Close() {
        ErrorCode ignored;
        outside_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        outside_.next_layer().close(ignored);
        inside_.shutdown(tcp::socket::shutdown_both, ignored);
        inside_.close(ignored);
        timer_.cancel();
    }

    // Declared before the inner socket and the timer, because their initialisers take the executor
    // from it and members are initialised in the order of declaration.
    ssl::stream<tcp::socket> outside_;
    tcp::socket inside_;
    asio::steady_timer timer_;
    tcp::endpoint insideEndpoint_;
    std::string client_;
    unsigned short localPort_ = 0;
    std::array<char, kChunk> up_{};
    std::array<char, kChunk> down_{};
};

class Terminator : public TlsTerminator, public std::enable_shared_from_this<Terminator> {
  public:
    explicit Terminator(asio::io_context& io) : io_(io), context_(ssl::context::tls_server), acceptor_(io) {}

    bool Load(const std::string& certificate, const std::string& key, std::string* error) {
        ErrorCode code;
        // The context would negotiate a range of versions; these options take away those below TLS
        // 1.2.
        context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                             code);
        context_.use_certificate_chain_file(certificate, code);
        if (code) {
            *error = "cannot use the TLS certificate " + certificate + ": " + code.message();
            return false;
        }
        // Loaded after the certificate, so the library can also report a key that does not belong
        // to it.
        context_.use_private_key_file(key, ssl::context::pem, code);
        if (code) {
            // The key's contents never reach the log: only its path and the library's reason.
            *error = "cannot use the TLS key " + key + ": " + code.message();
            return false;
        }
        return true;
    }

    bool Listen(const tcp::endpoint& outside, const tcp::endpoint& inside, std::string* error) override {
        // Set before Accept, since each new tunnel is given this endpoint to connect to.
        inside_ = inside;
        ErrorCode code;
        acceptor_.open(outside.protocol(), code);
        if (!code) {
            // Has to come before the bind to have an effect: it lets a restarted service take the
            // port again while old connections are still fading out.
            acceptor_.set_option(asio::socket_base::reuse_address(true), code);
        }
        if (!code) {
            acceptor_.bind(outside, code);
        }
        if (!code) {
            acceptor_.listen(asio::socket_base::max_listen_connections, code);
        }
        if (code) {
            *error = "cannot listen on " + outside.address().to_string() + " port " +
                     std::to_string(outside.port()) + ": " + code.message();
            return false;
        }
        Accept();
        return true;
    }

    tcp::endpoint LocalEndpoint() const override {
        ErrorCode ignored;
        return acceptor_.local_endpoint(ignored);
    }

    // Stops only the accepting. The waiting accept then ends with an error, finds the acceptor
    // closed and does not start again; tunnels already running go on until one of their sides
    // ends.
    void Stop() override {
        ErrorCode ignored;
        acceptor_.close(ignored);
    }

  private:
    void Accept() {
        // Takes one client and then asks for the next. A failed accept does not end the chain;
        // only a closed acceptor does.
        acceptor_.async_accept(io_, [self = shared_from_this()](ErrorCode error, tcp::socket socket) {
            if (!error) {
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<Tunnel>(std::move(socket), self->context_, self->inside_)->Start();
            }
            if (self->acceptor_.is_open()) {
                self->Accept();
            }
        });
    }

    asio::io_context& io_;
    ssl::context context_;
    tcp::acceptor acceptor_;
    tcp::endpoint inside_;
};

}  // namespace

// Gives nullptr with *error set if the certificate or the key cannot be used. Nothing listens
// until Listen is called on the result.
std::shared_ptr<TlsTerminator> TlsTerminator::Make(asio::io_context& io, const std::string& certificate,
                                                   const std::string& key, std::string* error) {
    auto terminator = std::make_shared<Terminator>(io);
    if (!terminator->Load(certificate, key, error)) {
        return nullptr;
    }
    return terminator;
}

std::string PeerAddress(const tcp::endpoint& remote) {
    // Only a loopback connection can be a tunnel's: a remote client may happen to use the same
    // port number and must not be taken for another. A local client that came without TLS has no
    // entry and keeps its own address.
    if (remote.address().is_loopback()) {
        std::lock_guard<std::mutex> lock(peersMutex);
        const auto found = peers.find(remote.port());
        if (found != peers.end()) {
            return found->second;
        }
    }
    return remote.address().to_string();
}
