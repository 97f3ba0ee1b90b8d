#include "ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <memory>

#include "api_json.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMessageLimit = 16 * 1024;
// A client renews its drives every 100 ms; three missed holds end them.
constexpr auto kLease = std::chrono::milliseconds(300);
// How often the state is compared with the last one sent, and the leases looked at.
constexpr auto kTick = std::chrono::milliseconds(20);
// Messages waiting for a client that does not read; beyond this it has gone away.
constexpr std::size_t kOutboxLimit = 64;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(beast::tcp_stream stream, std::string address, bool mayCommand,
                     ServiceContext& service)
        : ws_(std::move(stream)), tick_(ws_.get_executor()), address_(std::move(address)),
          mayCommand_(mayCommand), service_(service) {}

    void Start(const Request& upgrade) {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMessageLimit);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "lensd"); }));
        ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                return self->Close();
            }
            self->Tick();
            self->Read();
        });
    }

  private:
    void Read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error == websocket::error::message_too_big) {
                return self->Refuse(websocket::close_code::too_big, "the message is too large");
            }
            if (error) {
                return self->Close();
            }
            if (!self->ws_.got_text()) {
                return self->Refuse(websocket::close_code::unknown_data, "messages are JSON text");
            }
            self->OnMessage(beast::buffers_to_string(self->in_.data()));
            self->in_.consume(self->in_.size());
            self->Read();
        });
    }

    void OnMessage(const std::string& text) {
        const ClientMessage message = ParseClientMessage(text);
        switch (message.kind) {
            case ClientMessage::Kind::kBad:
                return Send(ErrorMessageJson(message.error));
            case ClientMessage::Kind::kHold:
                leaseEnd_ = std::chrono::steady_clock::now() + kLease;
                return;
            case ClientMessage::Kind::kCommand:
                return RunCommand(message.script);
        }
    }

    void RunCommand(const std::string& text) {
        if (!mayCommand_) {
            return Send(ErrorMessageJson("an operator's credentials are needed"));
        }
        CheckedScript checked = CheckScript(text);
        if (!checked.parserErrors.empty() || !checked.refusal.empty()) {
            return Send(ErrorMessageJson(checked.parserErrors.empty() ? checked.refusal
                                                                      : checked.parserErrors.front()));
        }
        service_.bus.Submit(std::move(checked.lines), [self = shared_from_this()](CommandResult result) {
            asio::post(self->ws_.get_executor(), [self, result = std::move(result)] {
                self->OnResult(result);
            });
        });
    }

    void OnResult(const CommandResult& result) {
        if (service_.verbose) {
            for (const control::SentFrame& frame : result.frames) {
                std::fprintf(stderr, "lensd: %s sent %s  %s\n", address_.c_str(), frame.hex.c_str(),
                             frame.words.c_str());
            }
        }
        if (result.startedZoomDrive || result.startedFocusDrive) {
            leaseEnd_ = std::chrono::steady_clock::now() + kLease;
        }
        // A drive stopped meanwhile (by this client or another) is held no longer.
        const control::ToldState told = service_.bus.Told();
        holdsZoom_ = (holdsZoom_ || result.startedZoomDrive) && told.zoomDrive != 0;
        holdsFocus_ = (holdsFocus_ || result.startedFocusDrive) && told.focusDrive != 0;
        if (!closed_) {
            Send(ResultMessageJson(result));
        }
        if (closed_) {
            ReleaseDrives();  // the connection went while the drive was being started
        }
    }

    // Sends the stop of the drives this connection holds, through the one path to the bus.
    void ReleaseDrives() {
        if (!holdsZoom_ && !holdsFocus_) {
            return;
        }
        service_.bus.StopDrives(holdsZoom_, holdsFocus_, [](CommandResult) {});
        holdsZoom_ = holdsFocus_ = false;
    }

    void Tick() {
        if (closed_) {
            return;
        }
        if ((holdsZoom_ || holdsFocus_) && std::chrono::steady_clock::now() >= leaseEnd_) {
            ReleaseDrives();
        }
        std::string state = StateMessageJson(service_.state());
        if (state != lastState_) {
            lastState_ = state;
            Send(std::move(state));
        }
        tick_.expires_after(kTick);
        tick_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) {
                self->Tick();
            }
        });
    }

    void Send(std::string message) {
        if (closed_) {
            return;
        }
        if (outbox_.size() >= kOutboxLimit) {
            return Close();
        }
        outbox_.push_back(std::move(message));
        if (outbox_.size() == 1) {
            WriteNext();
        }
    }

    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                return self->Close();
                            }
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty() && !self->closed_) {
                                self->WriteNext();
                            }
                        });
    }

    // Garbage that is not even a message: the client hears why, then the connection ends.
    void Refuse(websocket::close_code code, const char* why) {
        if (closed_) {
            return;
        }
        ReleaseDrives();
        closed_ = true;
        tick_.cancel();
        ws_.async_close(websocket::close_reason(code, why),
                        [self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    void Close() {
        closed_ = true;
        tick_.cancel();
        ReleaseDrives();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer tick_;
    std::string address_;
    bool mayCommand_;
    ServiceContext& service_;
    beast::flat_buffer in_;
    std::deque<std::string> outbox_;
    std::string lastState_;
    bool holdsZoom_ = false;
    bool holdsFocus_ = false;
    std::chrono::steady_clock::time_point leaseEnd_;
    bool closed_ = false;
};

}  // namespace

void StartWebSocket(beast::tcp_stream stream, const Request& upgrade, std::string address,
                    bool mayCommand, ServiceContext& service) {
    std::make_shared<WebSocketSession>(std::move(stream), std::move(address), mayCommand, service)
        ->Start(upgrade);
}
