#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "command_log.h"
#include "tls_terminator.h"
#include "ws_session.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Limits of one request, set here where the parser is made.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A stream client that takes longer than this over one frame has gone away; how often that
// is checked.
constexpr auto kFrameWriteTimeout = std::chrono::seconds(10);
constexpr auto kFrameWriteCheck = std::chrono::seconds(1);
// A stream's socket holds about two frames, so a slow client's next frame is a fresh one
// rather than one queued long ago.
constexpr int kStreamSendBuffer = 128 * 1024;  // the kernel doubles it
// A snapshot waits at most this long for the next frame.
constexpr auto kSnapshotTimeout = std::chrono::seconds(3);

class Connection;

// The stream clients waiting for their next frame. The capture wakes the I/O thread once per
// frame, whatever the number of clients, and each waiting client's write starts from here:
// a client adds one write per frame and no wake-up, lock or allocation of its own.
class StreamHub : public std::enable_shared_from_this<StreamHub> {
  public:
    StreamHub(asio::io_context& io, FrameSlot& slot) : io_(io), slot_(slot) {}
    // On the I/O thread: `client` gets the first frame numbered above `after`.
    void Wait(std::shared_ptr<Connection> client, std::uint64_t after);

  private:
    void Deliver(const FramePtr& frame);

    asio::io_context& io_;
    FrameSlot& slot_;
    std::vector<std::shared_ptr<Connection>> waiting_;
    std::vector<std::shared_ptr<Connection>> delivering_;  // kept for its capacity
    bool armed_ = false;
};

// One connection: reads requests, answers each through HandleRequest, and serves the picture
// itself when the answer says so.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, ServiceContext& service, FrameSlot& slot, StreamHub& hub)
        : stream_(std::move(socket)),
          service_(service),
          slot_(slot),
          hub_(hub),
          timer_(stream_.get_executor()) {
        beast::error_code ignored;
        address_ = PeerAddress(stream_.socket().remote_endpoint(ignored));
    }

    void Start() { ReadRequest(); }

    // The frame's shared bytes in one write: its head, the picture, the line after it.
    void WriteFrame(FramePtr frame) {
        lastFrame_ = frame->number;
        writeStarted_ = std::chrono::steady_clock::now();
        const std::array<asio::const_buffer, 3> buffers = {
            asio::buffer(frame->partHeader), asio::buffer(frame->jpeg), asio::buffer("\r\n", 2)};
        frameInFlight_ = std::move(frame);
        asio::async_write(stream_.socket(), buffers,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->frameInFlight_.reset();
                              if (error) {
                                  return self->Close();
                              }
                              self->hub_.Wait(self, self->lastFrame_);
                          });
    }

  private:
    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRequest(error);
                         });
    }

    void OnRequest(beast::error_code error) {
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::connection_reset || error == asio::error::eof) {
            return Close();
        }
        if (error) {
            const bool tooLarge = error == http::error::body_limit;
            const bool headerTooLarge = error == http::error::header_limit;
            return Send(ParserRefusal(tooLarge ? 413 : headerTooLarge ? 431 : 400,
                                      tooLarge         ? "the body is too large"
                                      : headerTooLarge ? "the header is too large"
                                                       : "malformed request"),
                        true);
        }
        request_ = parser_->release();
        Reply reply = HandleRequest(request_, address_, service_);
        if (service_.verbose) {
            std::fprintf(stderr, "lensd: %s %s %.*s %u\n", address_.c_str(),
                         std::string(request_.method_string()).c_str(),
                         static_cast<int>(request_.target().size()), request_.target().data(),
                         reply.response.result_int());
        }
        switch (reply.then) {
            case Continuation::kStream:
                return StartStream();
            case Continuation::kSnapshot:
                return Snapshot();
            case Continuation::kCommand:
                return RunCommand(std::move(reply.script), reply.client);
            case Continuation::kWebSocket:
                return StartWebSocket(std::move(stream_), request_, address_, reply.mayCommand,
                                      service_, slot_);
            case Continuation::kSend:
                break;
        }
        if (reply.delay == std::chrono::steady_clock::duration::zero()) {
            return Send(std::move(reply.response), false);
        }
        held_ = std::move(reply.response);
        timer_.expires_after(reply.delay);
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
            self->Send(std::move(*self->held_), false);
        });
    }

    void Send(Response response, bool thenClose) {
        response_ = std::move(response);
        const bool close = thenClose || response_.need_eof();
        stream_.expires_after(kRequestTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), close](beast::error_code error, std::size_t) {
                              if (error || close) {
                                  return self->Close();
                              }
                              self->ReadRequest();
                          });
    }

    // A drive the script leaves running is held under a lease of its own, which the client
    // renews with POST /api/v1/hold.
    void RunCommand(std::vector<control::ScriptLine> script, const std::string& client) {
        LogScript(service_, address_, script);
        service_.bus.Submit(std::move(script), client, [self = shared_from_this()](CommandResult result) {
            const std::string lease = RandomToken();
            const bool held = self->service_.leases.Take(lease, result);
            asio::post(self->stream_.get_executor(), [self, result = std::move(result), lease, held] {
                LogResult(self->service_, self->address_, result);
                self->Send(CommandAnswer(self->request_, result, held ? lease : ""), false);
            });
        });
    }

    bool PictureAvailable() const { return service_.state().capture.state == "streaming"; }

    void Snapshot() {
        if (!PictureAvailable()) {
            return Send(ParserRefusal(503, "no picture: the camera is " +
                                               service_.state().capture.state),
                        false);
        }
        watch_.emplace(slot_);
        const FramePtr newest = slot_.Newest();
        // A frame is fresh only while others watch; otherwise the next one is encoded for us.
        const std::uint64_t after = newest && slot_.Watchers() > 1 ? newest->number - 1
                                    : newest                       ? newest->number
                                                                   : 0;
        const std::uint64_t id = ++snapshotId_;
        timer_.expires_after(kSnapshotTimeout);
        timer_.async_wait([self = shared_from_this(), id](beast::error_code error) {
            if (!error && self->EndSnapshot(id)) {
                self->Send(ParserRefusal(503, "no picture: no frame came"), false);
            }
        });
        slot_.WhenNewer(after, [self = shared_from_this(), id](FramePtr frame) {
            asio::post(self->stream_.get_executor(), [self, frame, id] {
                if (self->EndSnapshot(id)) {
                    self->SendPicture(*frame);
                }
            });
        });
    }

    // True for the first of the frame and the time-out to end snapshot `id`.
    bool EndSnapshot(std::uint64_t id) {
        if (id != snapshotId_ || !watch_) {
            return false;
        }
        watch_.reset();
        timer_.cancel();
        return true;
    }

    void SendPicture(const Frame& frame) {
        Response response{http::status::ok, request_.version()};
        response.set(http::field::server, "lensd");
        response.set(http::field::content_type, "image/jpeg");
        response.set(http::field::cache_control, "no-store");
        response.keep_alive(request_.keep_alive());
        response.body().assign(frame.jpeg.begin(), frame.jpeg.end());
        response.prepare_payload();
        Send(std::move(response), false);
    }

    void StartStream() {
        watch_.emplace(slot_);
        beast::error_code ignored;
        stream_.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        // The picture goes to the socket itself, its writes watched by WatchWrites, since a
        // stream waits for frames between its writes, which a request's timeout counts.
        stream_.expires_never();
        streamHeader_.emplace(http::status::ok, request_.version());
        streamHeader_->set(http::field::server, "lensd");
        streamHeader_->set(http::field::content_type,
                           std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary);
        streamHeader_->set(http::field::cache_control, "no-store");
        streamHeader_->keep_alive(false);
        streamSerializer_.emplace(*streamHeader_);
        http::async_write_header(stream_.socket(), *streamSerializer_,
                                 [self = shared_from_this()](beast::error_code error, std::size_t) {
                                     if (error) {
                                         return self->Close();
                                     }
                                     self->WatchWrites();
                                     self->hub_.Wait(self, self->lastFrame_);
                                 });
    }

    // One check a second rather than a deadline set and cancelled with every frame.
    void WatchWrites() {
        timer_.expires_after(kFrameWriteCheck);
        timer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error) {
                return;
            }
            if (self->frameInFlight_ &&
                std::chrono::steady_clock::now() - self->writeStarted_ > kFrameWriteTimeout) {
                return self->Close();
            }
            self->WatchWrites();
        });
    }

    void Close() {
        watch_.reset();
        timer_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    ServiceContext& service_;
    FrameSlot& slot_;
    StreamHub& hub_;
    asio::steady_timer timer_;
    std::string address_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    Response response_;
    std::optional<Response> held_;
    std::optional<FrameSlot::Watch> watch_;
    std::uint64_t snapshotId_ = 0;
    std::optional<http::response<http::empty_body>> streamHeader_;
    std::optional<http::response_serializer<http::empty_body>> streamSerializer_;
    std::uint64_t lastFrame_ = 0;
    FramePtr frameInFlight_;
    std::chrono::steady_clock::time_point writeStarted_;
};

void StreamHub::Wait(std::shared_ptr<Connection> client, std::uint64_t after) {
    // A client that fell behind gets the newest frame at once, skipping what it missed.
    FramePtr newest = slot_.Newest();
    if (newest && newest->number > after) {
        return client->WriteFrame(std::move(newest));
    }
    waiting_.push_back(std::move(client));
    if (!armed_) {
        armed_ = true;
        slot_.WhenNewer(newest ? newest->number : 0, [self = shared_from_this()](FramePtr frame) {
            asio::post(self->io_, [self, frame = std::move(frame)] { self->Deliver(frame); });
        });
    }
}

void StreamHub::Deliver(const FramePtr& frame) {
    armed_ = false;
    delivering_.swap(waiting_);
    for (const std::shared_ptr<Connection>& client : delivering_) {
        client->WriteFrame(frame);
    }
    delivering_.clear();
}

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(asio::io_context& io, ServiceContext& service, FrameSlot& slot)
        : io_(io), acceptor_(io), service_(service), slot_(slot), hub_(std::make_shared<StreamHub>(io, slot)) {}

    bool Open(const tcp::endpoint& endpoint, beast::error_code& error) {
        acceptor_.open(endpoint.protocol(), error);
        if (!error) {
            acceptor_.set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error) {
            acceptor_.bind(endpoint, error);
        }
        if (!error) {
            acceptor_.listen(asio::socket_base::max_listen_connections, error);
        }
        return !error;
    }

    tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }

    void Accept() {
        acceptor_.async_accept(io_, [self = shared_from_this()](
                                                           beast::error_code error, tcp::socket socket) {
            if (!error) {
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<Connection>(std::move(socket), self->service_, self->slot_, *self->hub_)
                    ->Start();
            }
            if (self->acceptor_.is_open()) {
                self->Accept();
            }
        });
    }

    void Stop() {
        beast::error_code ignored;
        acceptor_.close(ignored);
    }

  private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    ServiceContext& service_;
    FrameSlot& slot_;
    std::shared_ptr<StreamHub> hub_;
};

}  // namespace

bool Serve(const std::string& address, int port, const TlsFiles& tls, ServiceContext& service,
           FrameSlot& slot, const std::function<void()>& stopPublishing, std::string* error) {
    asio::io_context io(1);
    // Taken before the service says it listens, so that a stop right after start ends it cleanly.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    beast::error_code code;
    const asio::ip::address ip = asio::ip::make_address(address, code);
    if (code) {
        *error = "'" + address + "' is not an IP address to listen on";
        return false;
    }
    const tcp::endpoint outside(ip, static_cast<unsigned short>(port));
    std::shared_ptr<TlsTerminator> terminator;
    if (!tls.certificate.empty()) {
        terminator = TlsTerminator::Make(io, tls.certificate, tls.key, error);
        if (!terminator) {
            return false;
        }
    }
    // With TLS the HTTP server listens on the loopback only, for the terminator.
    auto listener = std::make_shared<Listener>(io, service, slot);
    const tcp::endpoint plain = terminator ? tcp::endpoint(asio::ip::address_v4::loopback(), 0) : outside;
    if (!listener->Open(plain, code)) {
        *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + code.message();
        return false;
    }
    if (terminator && !terminator->Listen(outside, listener->LocalEndpoint(), error)) {
        return false;
    }
    const tcp::endpoint bound = terminator ? terminator->LocalEndpoint() : listener->LocalEndpoint();
    const std::string shown = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    std::fprintf(stderr, "lensd: listening on %s://%s:%u/\n", terminator ? "https" : "http", shown.c_str(),
                 bound.port());
    listener->Accept();

    signals.async_wait([&](beast::error_code, int) {
        if (terminator) {
            terminator->Stop();
        }
        listener->Stop();
        io.stop();
    });
    io.run();
    // The capture and the bus call into connections: both stop before the connections go.
    stopPublishing();
    slot.DropWaiters();
    service.leases.Stop();
    service.bus.Stop();
    return true;
}
